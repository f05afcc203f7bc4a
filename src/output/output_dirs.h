#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace soundpeel {

// Makes sure a folder exists at `pathToCreate`, making one level (never its
// parents) when nothing is there. The path is used as given. True when
// something already resolves there, or the folder was made now (also when
// another process made it first); otherwise prints
// "Failed to create directory: <pathToCreate>" and returns false. Never
// throws.
bool createDirIfNotExist(const std::string& pathToCreate, std::ostream& report);

// The archive's subfolder name relative to the base output folder: its file
// name (the text after the last '/') less its last five bytes, whatever they
// are, then '/'. A name shorter than five bytes is kept whole. A result of
// ".." becomes "." so that no archive name leads out of the base folder.
std::string archiveSubfolder(std::string_view barsFile);

// Prints "Output subdirectory: <outputDir>" and makes
// baseOutputDir + outputDir. False when that folder cannot be had.
bool makeArchiveSubfolder(const std::string& baseOutputDir, const std::string& outputDir, std::ostream& report);

}  // namespace soundpeel
