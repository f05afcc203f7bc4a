#include "siphash.h"

#include <bit>
#include <cstring>
#include <random>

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

    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

std::uint64_t loadLittleEndian(const char* p, std::size_t n) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    return m;
}

}  // namespace

KeyedHash::KeyedHash() {
    std::random_device seed;
    for (auto& k : key_) k = (std::uint64_t(seed()) << 32) ^ seed();
}

std::uint64_t KeyedHash::operator()(std::string_view bytes) const {
    SipState s{key_[0] ^ 0x736f6d6570736575ULL, key_[1] ^ 0x646f72616e646f6dULL, key_[0] ^ 0x6c7967656e657261ULL,
               key_[1] ^ 0x7465646279746573ULL};
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 8; p += 8, left -= 8) s.absorb(loadLittleEndian(p, 8));
    s.absorb(loadLittleEndian(p, left) | (std::uint64_t(bytes.size()) << 56));
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace soundpeel
