/*
 * Packs a Handover into one big-endian, length-prefixed frame and reads such a frame back,
 * rejecting any frame whose lengths disagree. encode_handover builds the body first and then
 * prefixes its size. A receiver calls handover_frame_size on the bytes gathered so far to learn
 * how many to wait for, then passes exactly that many to decode_handover. decode_handover checks
 * the total against kMaxHandoverBytes and the real size, reads the counted strings, and treats the
 * first as the working directory.
 */
#include "handover.hpp"

namespace veskar::platform {

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

std::optional<std::uint32_t> get_u32(const std::vector<std::uint8_t>& in, std::size_t& at) {
    // The size is tested before `in.size() - 4` so the subtraction cannot wrap; e.g. with 6 bytes
    // and `at` 3, 3 > 2 gives nullopt.
    if (in.size() < 4 || at > in.size() - 4) return std::nullopt;
    std::uint32_t v = (std::uint32_t{in[at]} << 24) | (std::uint32_t{in[at + 1]} << 16) |
                      (std::uint32_t{in[at + 2]} << 8) | in[at + 3];
    at += 4;
    return v;
}

void put_string(std::vector<std::uint8_t>& out, const std::string& s) {
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

std::vector<std::uint8_t> encode_handover(const Handover& handover) {
    std::vector<std::uint8_t> body;
    // The count includes the working directory, so a hand-over with two arguments writes 3.
    put_u32(body, static_cast<std::uint32_t>(handover.arguments.size() + 1));
    put_string(body, handover.working_directory);
    for (const auto& arg : handover.arguments) put_string(body, arg);
    std::vector<std::uint8_t> frame;
    frame.reserve(body.size() + 4);
    // The prefix counts only the body, not its own four bytes.
    put_u32(frame, static_cast<std::uint32_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

std::size_t handover_frame_size(const std::vector<std::uint8_t>& received) {
    std::size_t at = 0;
    auto len = get_u32(received, at);
    // A prefix of 0x00000010 means the whole frame is 16 + 4 = 20 bytes; fewer than four bytes
    // received gives 0.
    return len ? std::size_t{*len} + 4 : 0;
}

std::optional<Handover> decode_handover(const std::vector<std::uint8_t>& frame) {
    std::size_t at = 0;
    auto total = get_u32(frame, at);
    // The size must match exactly, so a frame with trailing bytes is rejected as well as a short
    // one.
    if (!total || *total > kMaxHandoverBytes || frame.size() != std::size_t{*total} + 4) {
        return std::nullopt;
    }
    auto count = get_u32(frame, at);
    // A count of zero is refused because the working directory is taken from `strings.front()`; an
    // oversized count fails inside the loop once fewer than four bytes remain.
    if (!count || *count == 0) return std::nullopt;
    std::vector<std::string> strings;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto len = get_u32(frame, at);
        // The length is compared with the bytes left rather than added to `at`, so a huge length
        // cannot wrap.
        if (!len || *len > frame.size() - at) return std::nullopt;
        strings.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(at),
                             frame.begin() + static_cast<std::ptrdiff_t>(at + *len));
        at += *len;
    }
    if (at != frame.size()) return std::nullopt;
    Handover out;
    out.working_directory = std::move(strings.front());
    out.arguments.assign(std::make_move_iterator(strings.begin() + 1),
                         std::make_move_iterator(strings.end()));
    return out;
}

}  // namespace veskar::platform
