/*
 * Gives emitted files addresses under "/.ranged/" and serves byte ranges from them. Two maps are
 * guarded by one mutex: token to offer (page path, file identity, size and use count), and page
 * path to its current token. address_of reuses a token while the same file is still at that path
 * and counts one more use; withdraw ends one use and forgets the token when the count reaches
 * zero. read opens the file again for each request, refuses it when identity or size differ from
 * the offer, and answers with at most kLargestSlice bytes of the asked range.
 */
#include "ranged_files.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace veskar::platform {

namespace {

std::optional<std::uint64_t> decimal(std::string_view text) {
    // Nineteen digits cannot overflow 64 bits: 9,999,999,999,999,999,999 is below 2^64 ≈
    // 1.8×10^19.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

RangedReply failure(int status, std::string text) {
    return RangedReply{
        status,
        {{"Cache-Control", "no-store"}, {"Content-Type", "text/plain; charset=utf-8"}},
        std::move(text)};
}

}  // namespace

std::string unguessable_token() {
    std::array<std::uint8_t, 16> bytes{};
    // An address a page script could guess would expose the file: refuse to go on without one.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    // Each byte gives two hex digits, high half first: 0x3c gives "3c", so 16 bytes give 32
    // characters.
    for (std::uint8_t b : bytes) {
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 15]);
    }
    return token;
}

std::optional<ByteRange> parse_byte_range(std::string_view header, std::uint64_t size) {
    constexpr std::string_view unit = "bytes=";
    // No range can be asked of an empty file.
    if (!header.starts_with(unit) || size == 0) return std::nullopt;
    std::string_view spec = header.substr(unit.size());
    auto dash = spec.find('-');
    if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos)
        return std::nullopt;
    // The first number must be present, so a suffix range such as "bytes=-500" is refused.
    auto first = decimal(spec.substr(0, dash));
    // A first byte at or past the end is refused: with size 100, "bytes=100-" gives none.
    if (!first || *first >= size) return std::nullopt;
    std::string_view rest = spec.substr(dash + 1);
    std::uint64_t last = size - 1;
    if (!rest.empty()) {
        auto parsed = decimal(rest);
        if (!parsed || *parsed < *first) return std::nullopt;
        // The last byte is clamped to the file: with size 100, "bytes=10-500" gives [10, 99].
        last = std::min(*parsed, size - 1);
    }
    return ByteRange{*first, last};
}

std::string RangedFiles::address_of(std::string_view page_path, const EmittedFile& file) {
    std::lock_guard lock(mutex_);
    if (auto it = by_path_.find(page_path); it != by_path_.end()) {
        Offer& offer = by_token_.at(it->second);
        // The same identity and size count as the same file, so the token is reused with one more
        // use.
        if (offer.identity == file.identity && offer.size == file.size) {
            ++offer.uses;
            return std::string(kPrefix) + it->second;
        }
    }
    // The address of a file replaced since stays with the old file: reads there fail as changed.
    std::string token = unguessable_token();
    // The path now points at the new token, while an older offer for the same path stays in
    // by_token_ until its own uses are withdrawn.
    by_token_[token] = Offer{std::string(page_path), file.identity, file.size, 1};
    by_path_[std::string(page_path)] = token;
    return std::string(kPrefix) + token;
}

std::optional<std::string> RangedFiles::withdraw(std::string_view address_path) {
    if (!is_ranged(address_path)) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto it = by_token_.find(address_path.substr(kPrefix.size()));
    if (it == by_token_.end()) return std::nullopt;
    std::string page_path = it->second.page_path;
    // Other uses remain, so the address stays offered.
    if (--it->second.uses > 0) return page_path;
    // The path entry is removed only while it still points at this token; a newer file at the same
    // path keeps its own.
    if (auto path = by_path_.find(page_path); path != by_path_.end() && path->second == it->first)
        by_path_.erase(path);
    by_token_.erase(it);
    return page_path;
}

std::string_view RangedFiles::address_path_in(std::string_view url) {
    auto at = url.find(kPrefix);
    // Everything from the first "/.ranged/" onward, or empty when the prefix is absent.
    return at == std::string_view::npos ? std::string_view() : url.substr(at);
}

std::optional<RangedFiles::Offer> RangedFiles::offer_at(std::string_view address_path) const {
    if (!is_ranged(address_path)) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto it = by_token_.find(address_path.substr(kPrefix.size()));
    if (it == by_token_.end()) return std::nullopt;
    // The offer is returned as a copy, so read can use it after the lock is released.
    return it->second;
}

RangedReply RangedFiles::read(const PathGrants& grants, std::string_view address_path,
                              std::string_view range_header) const {
    auto offer = offer_at(address_path);
    if (!offer) return failure(404, "no file at this address");
    EmittedFile file = open_emitted_file(grants, offer->page_path);
    if (!file) return failure(404, file.error);
    // The file is checked against what was offered before any byte is read.
    if (file.identity != offer->identity || file.size != offer->size) {
        return failure(409, "the file changed after it was opened: " + offer->page_path);
    }
    auto range = parse_byte_range(range_header, file.size);
    if (!range) {
        RangedReply reply = failure(416, "no such range in the file: " + offer->page_path);
        // A 416 names the full size so the client can ask again within it.
        reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(file.size));
        return reply;
    }
    // The slice is capped: bytes 0 to 99,999,999 of a large file give a length of 16,777,216.
    const std::uint64_t length = std::min(range->last - range->first + 1, kLargestSlice);
    auto bytes = read_file_range(file, range->first, length);
    if (!bytes) return failure(500, "failed to read file at path: " + offer->page_path);
    // Cut short between the check and the read: the file is being changed.
    if (bytes->empty())
        return failure(409, "the file changed after it was opened: " + offer->page_path);
    // The end comes from the bytes actually read: first 10 with 90 bytes read gives "bytes
    // 10-99/<size>".
    const std::uint64_t last = range->first + bytes->size() - 1;
    return RangedReply{
        206,
        {{"Cache-Control", "no-store"},
         {"Content-Type", "application/octet-stream"},
         {"Content-Range", "bytes " + std::to_string(range->first) + "-" + std::to_string(last) +
                               "/" + std::to_string(file.size)}},
        std::move(*bytes)};
}

}  // namespace veskar::platform
