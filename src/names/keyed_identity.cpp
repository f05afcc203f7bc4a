#include "names/keyed_identity.h"

#include <sodium.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <utility>

namespace soundpeel {
namespace {

static_assert(KeyedHash::kKeyBytes == crypto_shorthash_KEYBYTES);
static_assert(crypto_shorthash_BYTES == sizeof(std::uint64_t));
static_assert(crypto_shorthash_siphashx24_KEYBYTES == KeyedHash::kKeyBytes);
static_assert(crypto_shorthash_siphashx24_BYTES == 2 * sizeof(std::uint64_t));

// Eight bytes of a hash's output read as a little-endian number.
std::uint64_t littleEndian(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof value; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
    return value;
}

const KeyedHash::Key& runKey() {
    // A function-local static: made once, on first use, even when several
    // threads get here at the same time.
    static const KeyedHash::Key key = [] {
        KeyedHash::Key k{};
        if (sodium_init() >= 0) {
            randombytes_buf(k.data(), k.size());
            return k;
        }
        // Only a system without any source of randomness gets here. The key
        // keeps crafted names from sharing one bucket of an index; a key
        // from the clock and an address still differs from run to run, and
        // the run goes on rather than end for want of a better one.
        const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        const auto place = reinterpret_cast<std::uintptr_t>(&k);
        for (std::size_t i = 0; i < k.size(); ++i)
            k[i] = static_cast<unsigned char>((i < 8 ? now >> (8 * i) : place >> (8 * (i - 8))) ^ (0x5a + i));
        return k;
    }();
    return key;
}

// The trailing "-N" of a name, N plain decimal without sign or leading zero:
// the length of what comes before it, and N; 0 for N when there is none.
std::pair<std::size_t, std::uint64_t> trailingNumber(std::string_view name) {
    const auto dash = name.rfind('-');
    if (dash == std::string_view::npos) return {name.size(), 0};
    const std::string_view digits = name.substr(dash + 1);
    if (digits.empty() || digits.front() == '0') return {name.size(), 0};
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return {name.size(), 0};
    return {dash, value};
}

}  // namespace

KeyedHash::KeyedHash() : key_(runKey()) {}

std::uint64_t KeyedHash::operator()(std::string_view bytes) const {
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), key_.data());
    return littleEndian(out);
}

KeyedHash::Wide KeyedHash::wide(std::string_view bytes) const {
    unsigned char out[crypto_shorthash_siphashx24_BYTES];
    crypto_shorthash_siphashx24(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), key_.data());
    return {littleEndian(out), littleEndian(out + 8)};
}

NameIdentity nameIdentity(std::string_view name) {
    static const KeyedHash hash;
    NameIdentity identity;
    identity.whole = hash.wide(name);
    const auto [stem, number] = trailingNumber(name);
    identity.number = number;
    identity.stem = number == 0 ? identity.whole : hash.wide(name.substr(0, stem));
    return identity;
}

}  // namespace soundpeel
