#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "names/keyed_identity.h"
#include "names/numbering.h"
#include "platform/platform.h"

namespace soundpeel {

// Picks the file name of each slice: the stem, or the stem with "-N" and the
// smallest N at which nothing exists. The creation itself is the test, so no
// entry can appear between test and creation. Within one archive a stem that
// was taken remembers its last number: entries are never removed by this
// run, so the numbers below it stay taken and need not be tried again; a
// create that failed took nothing, and its number stays free.
class FileNamer {
public:
    explicit FileNamer(const OpenFolder& folder) : folder_(folder) {}

    // Creates the file for `stem`, claiming `length` bytes for it (see
    // OpenFolder::createFile), to be written and closed by its platform.
    std::error_code create(const std::string& stem, std::int64_t length, NewFile& file);

private:
    // Tries the names for `stem` in turn until `create` meets none there.
    template <class Create>
    std::error_code pick(const std::string& stem, Create&& create);

    const OpenFolder& folder_;
    CounterMemory<std::string, KeyedHash> numbers_;
};

}  // namespace soundpeel
