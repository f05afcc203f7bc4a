#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "platform/platform.h"

namespace soundpeel {

// Makes sure a folder exists at `pathToCreate`, making one level (never its
// parents) when nothing is there. The path is used as given. No error when
// something already resolves there, or the folder was made now (also when
// another process made it first); otherwise the reason it cannot be had.
std::error_code createDirIfNotExist(Platform& platform, const std::string& pathToCreate);
// The same, for a folder that is most likely not there yet: it is made first,
// and only when something is there already is that looked at as above.
std::error_code createDirLikelyMissing(Platform& platform, const std::string& pathToCreate);

// The archive's subfolder name relative to the base output folder: its file
// name (the text after the last '/') less its last five bytes, whatever they
// are, then '/'. A name shorter than five bytes is kept whole. A result of
// ".." becomes "." so that no archive name leads out of the base folder.
std::string archiveSubfolder(std::string_view barsFile);

}  // namespace soundpeel
