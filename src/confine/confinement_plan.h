#pragma once

#include <cstdint>
#include <string>

#include "confine/landlock_abi.h"

namespace soundpeel {

// The pure half of the confinement: which rights to hand to the kernel and
// which folders to name, decided from text alone.

// Everything a kernel of Landlock ABI `abi` can deny that this program knows
// of: every file system right, TCP bind and connect, signals and abstract
// UNIX sockets beyond the run. Nothing for an ABI below 1 (no Landlock).
LandlockRights handledRights(int abi);

// What a run may do with the files it processes, and what it may do beneath
// the folder it writes into. Truncating there grants nothing that writing
// does not (a file open for writing can be overwritten in full), and the
// program truncates only a file it has just made, to give back a claim of
// space that failed; denying it would have the kernel check every file
// made against each folder up to the root, which costs more than making
// the file. Outside that folder it stays denied.
inline constexpr std::uint64_t kReadRights = LANDLOCK_ACCESS_FS_READ_FILE;
inline constexpr std::uint64_t kWriteRights = LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                                              LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE;

// The folder in which the archive subfolders of `baseOutputDir` are made.
// The subfolder name is appended to the output folder as typed, so for one
// that ends in '/' that is the output folder itself; for one that ends in
// '\', an ordinary character of a name, it is the folder that holds the
// output folder.
std::string subfolderHolder(const std::string& baseOutputDir);

// The folder that holds `folder`, from the text alone: its last element cut
// off, "." when nothing is left, "/" for the root.
std::string parentFolder(const std::string& folder);

// Beneath which folders the run may write, in turn. A folder that exists
// takes one step. One that does not yet exist cannot carry a rule: the run
// may write beneath its parent until it has made it, then beneath the folder
// itself (`then`; empty when there is no second step).
struct WriteSteps {
    std::string first;
    std::string then;
    bool operator==(const WriteSteps&) const = default;
};
WriteSteps planWriteSteps(const std::string& holder, bool holderExists);

}  // namespace soundpeel
