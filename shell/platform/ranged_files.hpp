#pragma once
// Emitted files offered for ranged reads, each under an unguessable address of the private
// origin: the engine reads an archive a slice at a time instead of receiving it whole.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "emitted_paths.hpp"

namespace veskar::platform {

// 128 random bits from the system's source, as 32 lower-case hex digits (stops the program when
// none can be had: a guessable address would expose the file).
std::string unguessable_token();

// A "bytes=a-b" or "bytes=a-" request header as [first, last] within a file of `size` bytes;
// none when it is absent, malformed, several ranges, or outside the file.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};
std::optional<ByteRange> parse_byte_range(std::string_view header, std::uint64_t size);

// The answer to one request at a ranged address: 206 with the slice, or an error status whose
// body says in words what went wrong (the engine passes that text on to the user).
struct RangedReply {
    int status = 206;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

class RangedFiles {
  public:
    static constexpr std::string_view kPrefix = "/.ranged/";
    // A slice, never the whole file: larger asks get the first 16 MiB of their range.
    static constexpr std::uint64_t kLargestSlice = 16u << 20;

    // The address path ("/.ranged/<token>") of an emitted file that was just opened. The same
    // file under the same path keeps its token; a different file put there later gets a new one.
    // Each call is one use of the address, ended by `withdraw`.
    std::string address_of(std::string_view page_path, const EmittedFile& file);
    // Ends one use of the address (the page closed or replaced what it opened there); once none
    // is left, the address answers 404. The page path of the ended use, to withdraw its grant
    // too; nothing for an address that is not (or no longer) offered.
    std::optional<std::string> withdraw(std::string_view address_path);
    // The address path within a full ranged address ("<origin>[/<secret>]/.ranged/<token>").
    static std::string_view address_path_in(std::string_view url);
    // Whether a request path lies under the ranged addresses (every such path is answered here).
    static bool is_ranged(std::string_view address_path) {
        return address_path.starts_with(kPrefix);
    }
    // Answers one request. The file is opened afresh through the grants, so anything but the
    // regular file that was offered (a FIFO, a device, another file swapped in, a grant gone) is
    // refused at once, without blocking.
    RangedReply read(const PathGrants& grants, std::string_view address_path,
                     std::string_view range_header) const;

  private:
    struct Offer {
        std::string page_path;
        FileIdentity identity;
        std::uint64_t size = 0;
        std::size_t uses = 0;
    };
    std::optional<Offer> offer_at(std::string_view address_path) const;

    mutable std::mutex mutex_;
    std::map<std::string, Offer, std::less<>> by_token_;
    std::map<std::string, std::string, std::less<>> by_path_;
};

}  // namespace veskar::platform
