#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace soundpeel::testing {

// A limit set with setrlimit (soft and hard alike) for the run only.
struct ResourceLimit {
    int resource;  // RLIMIT_NOFILE, RLIMIT_AS, ...
    unsigned long value;
};

struct RunOptions {
    std::string cwd;                             // where the program runs
    std::vector<std::string> extraEnv;           // NAME=value
    std::optional<unsigned long> fileSizeLimit;  // bytes, as ulimit -f sets it
    bool unprivileged = false;                   // as nobody:nogroup, via setpriv
    std::string binary;                          // default: the soundpeel under test
    bool oneCpu = false;                         // only on the first CPU this process may use
    bool readerGone = false;                     // the report goes to a pipe whose reader has closed it
    std::string stdoutFile;                      // the report goes to this file, opened for writing
    bool stdoutClosed = false;                   // the program starts with its standard output closed
    bool sigpipeIgnored = false;                 // the program starts with SIGPIPE ignored
    std::vector<ResourceLimit> limits;
    // The reader of the report takes this many bytes (at least 1), then goes
    // away: it closes its end of the pipe.
    std::optional<std::size_t> stdoutReadLimit;
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status 0..255, or 1000 + signal number
};

RunResult runProgram(const std::vector<std::string>& args, const RunOptions& options);

// A run in progress, for tests that act on the program while it runs (send
// it a signal, say). The report is small enough for the pipes to hold until
// finish() reads it.
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& args, const RunOptions& options);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }
    // Whether the program is still running (not reaped yet).
    bool running() const;
    // Reads the report to its end and waits for the program to end.
    RunResult finish();

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::optional<std::size_t> outLimit_;
    bool finished_ = false;
};

// Copies the program under test into `dir` (for runs as another user, who may
// not be able to enter the build tree) and returns the copy's path.
std::string copyBinaryTo(const std::string& dir);

// Every entry below `dir` by relative path: a file maps to its bytes, a
// folder to "<dir>", a symbolic link to "-> target".
std::map<std::string, std::string> readTree(const std::string& dir);

}  // namespace soundpeel::testing
