/*
 * Hashes a byte string by mixing it, eight bytes at a time, into four words seeded from the
 * instance's key. Equal strings therefore hash alike within one instance or its copies, but not
 * across separately constructed ones.
 */
#include "siphash.h"

#include <sys/random.h>

#include <bit>
#include <chrono>
#include <cstring>

namespace soundpeel {
namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13) ^ v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = std::rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = std::rotl(v1, 17) ^ v2;
        v2 = std::rotl(v2, 32);
    }

    // One round per word is the 1 in SipHash-1-3; the three closing rounds are the 3.
    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// Needs n <= 8, as larger shifts are undefined; n = 0 reads nothing. The unsigned cast keeps bytes
// from 0x80 up from sign-extending over their neighbours.
std::uint64_t loadLittleEndian(const char* p, std::size_t n) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    return m;
}

}  // namespace

KeyedHash::KeyedHash() {
    // Without the kernel's randomness (an old kernel, a tight sandbox) a key
    // from the clock and the stack address still differs from run to run.
    if (::getrandom(key_.data(), sizeof key_, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof key_)) return;
    // Also reached when fewer bytes than asked arrive; both words are replaced.
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    key_ = {now ^ 0x243f6a8885a308d3ULL, reinterpret_cast<std::uintptr_t>(this) ^ 0x13198a2e03707344ULL};
}

std::uint64_t KeyedHash::operator()(std::string_view bytes) const {
    SipState s{key_[0] ^ 0x736f6d6570736575ULL, key_[1] ^ 0x646f72616e646f6dULL, key_[0] ^ 0x6c7967656e657261ULL,
               key_[1] ^ 0x7465646279746573ULL};
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 8; p += 8, left -= 8) s.absorb(loadLittleEndian(p, 8));
    // At most seven bytes remain, leaving the top byte for the length modulo 256: "abc" gives
    // 0x0300000000636261.
    s.absorb(loadLittleEndian(p, left) | (std::uint64_t(bytes.size()) << 56));
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace soundpeel
