#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace soundpeel::testing {

struct RunOptions {
    std::string cwd;                             // where the program runs
    std::vector<std::string> extraEnv;           // NAME=value
    std::optional<unsigned long> fileSizeLimit;  // bytes, as ulimit -f sets it
    bool unprivileged = false;                   // as nobody:nogroup, via setpriv
    std::string binary;                          // default: the soundpeel under test
    bool oneCpu = false;                         // only on the first CPU this process may use
    bool readerGone = false;                     // the report goes to a pipe whose reader has closed it
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status 0..255, or 1000 + signal number
};

RunResult runProgram(const std::vector<std::string>& args, const RunOptions& options);

// Copies the program under test into `dir` (for runs as another user, who may
// not be able to enter the build tree) and returns the copy's path.
std::string copyBinaryTo(const std::string& dir);

// Every entry below `dir` by relative path: a file maps to its bytes, a
// folder to "<dir>", a symbolic link to "-> target".
std::map<std::string, std::string> readTree(const std::string& dir);

}  // namespace soundpeel::testing
