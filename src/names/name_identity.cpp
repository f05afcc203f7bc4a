#include "names/name_identity.h"

#include <charconv>

namespace soundpeel {
namespace {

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

ScannedName scannedName(std::string_view bytes, std::int64_t at, std::size_t longest) {
    ScannedName name{at, static_cast<std::uint16_t>(bytes.size()), {}};
    if (bytes.size() <= longest) {
        static const KeyedHash hash;
        name.identity.whole = hash.wide(bytes);
        const auto [stem, number] = trailingNumber(bytes);
        name.identity.number = number;
        name.identity.stem = number == 0 ? name.identity.whole : hash.wide(bytes.substr(0, stem));
    }
    return name;
}

}  // namespace soundpeel
