#include "names/keyed_identity.h"

#include <sodium.h>
#include <sys/random.h>

#include <cerrno>
#include <charconv>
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

// Fills `key` with the kernel's random bytes. Fails, with the key all zeros,
// where the kernel has no getrandom or a filter refuses it.
std::error_code fromKernel(KeyedHash::Key& key) {
    std::size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = ::getrandom(key.data() + got, key.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            key.fill(0);
            return {n < 0 ? errno : EIO, std::generic_category()};
        }
        got += static_cast<std::size_t>(n);
    }
    return {};
}

struct RunKey {
    KeyedHash::Key key{};
    std::error_code failure;
};

const RunKey& runKey() {
    // A function-local static: made once, on first use, even when several
    // threads get here at the same time.
    static const RunKey run = [] {
        RunKey drawn;
        if (sodium_init() >= 0)
            randombytes_buf(drawn.key.data(), drawn.key.size());
        else
            drawn.failure = fromKernel(drawn.key);
        return drawn;
    }();
    return run;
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

KeyedHash::KeyedHash() : key_(runKey().key) {}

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

std::error_code startRunKey() { return runKey().failure; }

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
