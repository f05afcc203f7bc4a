#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace soundpeel {

// SipHash-2-4, usable as the hasher of unordered containers of strings.
// Entry names come from archives of unknown origin; a keyed hash keeps anyone
// from crafting names that all fall into one bucket of an index. The key is
// drawn once per run from the system's randomness and shared by every
// default-constructed instance, so copies of a container's hasher agree.
class KeyedHash {
public:
    static constexpr std::size_t kKeyBytes = 16;
    using Key = std::array<unsigned char, kKeyBytes>;

    // With the run key; see startRunKey.
    KeyedHash();
    // A fixed key, for checking the function against known values.
    explicit KeyedHash(const Key& key) : key_(key) {}

    std::uint64_t operator()(std::string_view bytes) const;

    // 128 bits of the same family (SipHash-2-4 with a 16-byte output), wide
    // enough to stand for the bytes themselves: without the run key, nobody
    // can make two different names agree, and by chance two of a billion
    // names would agree once in 10^20 runs.
    struct Wide {
        std::uint64_t low = 0, high = 0;
        friend bool operator==(const Wide&, const Wide&) = default;
    };
    Wide wide(std::string_view bytes) const;

private:
    Key key_;
};

// Draws the run key, once, from libsodium's generator, or where libsodium
// cannot start, from the kernel's random bytes. Fails where neither gives
// any: a key that can be guessed would let crafted names crowd one bucket,
// so the run must not start then. main calls this before anything else, to
// end the run with a clear line; elsewhere (tests, the fuzzer) the first
// default KeyedHash draws the key, which stays all zeros after a failure.
std::error_code startRunKey();

// What the numbering needs of a name, without its bytes: the wide keyed hash
// of the whole name, and that of its stem with a trailing "-N" split off (N
// plain decimal, without sign or leading zero), so that "a-1" read from an
// archive and "a" numbered 1 are known to be the same.
struct NameIdentity {
    KeyedHash::Wide whole;
    KeyedHash::Wide stem;
    std::uint64_t number = 0;
};

NameIdentity nameIdentity(std::string_view name);

}  // namespace soundpeel
