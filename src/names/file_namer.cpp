/*
 * Creates each slice's file under the first free name, with file_exists from the creation as the
 * only sign that a name is in use.
 */
#include "names/file_namer.h"

#include <cstdint>
#include <limits>

#include "names/entry_name.h"

namespace soundpeel {
namespace {

constexpr std::uint64_t kLargestNumber = std::numeric_limits<std::int32_t>::max();

}  // namespace

std::error_code FileNamer::create(const std::string& stem, std::int64_t length, NewFile& file) {
    return pick(stem, [&](const std::string& name) { return folder_.createFile(name, length, file); });
}

template <class Create>
std::error_code FileNamer::pick(const std::string& stem, Create&& create) {
    std::error_code ec = create(stem + std::string(kSliceExtension));
    if (ec != std::errc::file_exists) return ec;
    // If this namer last took 2 for "a", the next try is "a-3.bwav".
    numbers_.next(stem, [&](std::uint64_t n) {
        if (n > kLargestNumber) {
            ec = std::make_error_code(std::errc::file_exists);
            return CounterTry::failed;
        }
        ec = create(stem + '-' + std::to_string(n) + std::string(kSliceExtension));
        if (ec == std::errc::file_exists) return CounterTry::taken;
        // Another error ends the search and is returned through `ec`; the number is not
        // remembered, so a later call tries it again.
        return ec ? CounterTry::failed : CounterTry::took;
    });
    return ec;
}

}  // namespace soundpeel
