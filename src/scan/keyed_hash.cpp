#include "keyed_hash.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace soundpeel {
namespace {

static_assert(KeyedHash::kKeyBytes == crypto_shorthash_KEYBYTES);
static_assert(crypto_shorthash_BYTES == sizeof(std::uint64_t));

const KeyedHash::Key& runKey() {
    // A function-local static: made once, on first use, even when several
    // threads get here at the same time.
    static const KeyedHash::Key key = [] {
        if (sodium_init() < 0) {
            // Only when the system has no source of randomness at all.
            std::fputs("soundpeel: no randomness for the hash key\n", stderr);
            std::abort();
        }
        KeyedHash::Key k;
        randombytes_buf(k.data(), k.size());
        return k;
    }();
    return key;
}

}  // namespace

KeyedHash::KeyedHash() : key_(runKey()) {}

std::uint64_t KeyedHash::operator()(std::string_view bytes) const {
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), key_.data());
    // The function's output is eight bytes, read as a little-endian number.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof out; ++i) value |= std::uint64_t{out[i]} << (8 * i);
    return value;
}

}  // namespace soundpeel
