/*
 * Starts a program in a child process under the conditions a test asks for, and collects its
 * output and exit status. The constructor builds the command line, makes two pipes and forks;
 * runChild() then sets up the child and replaces it with the program. In the parent, finish()
 * drains the pipes before it reaps the child, and the destructor does the same after a kill if
 * nobody called it. The last two functions copy the binary and take a snapshot of a folder.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "bars_builder.h"
#include "elf_program.h"

extern char** environ;

namespace soundpeel::testing {
namespace stdfs = std::filesystem;

namespace {

// Reads both pipes to their ends; stdout only up to `outLimit` bytes, after
// which its reader goes away.
void drain(int outFd, int errFd, std::optional<std::size_t> outLimit, RunResult& result) {
    // Both pipes are polled together because reading one to its end first could deadlock: the
    // program would block once it had filled the other.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    const auto closeOne = [&](int k) {
        if (fds[k].fd >= 0) ::close(fds[k].fd);
        // poll() skips negative descriptors, so a closed pipe can keep its slot in the array.
        fds[k].fd = -1;
        --open;
    };
    char chunk[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // A hangup also leads to a read, since data may still be in the pipe and only a read
            // of zero bytes shows its end.
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            std::size_t room = sizeof chunk;
            // Never asks for more than the limit leaves: with a limit of 100 and 60 bytes held, at
            // most 40 are read.
            if (k == 0 && outLimit) room = std::min(room, *outLimit - result.out.size());
            const ssize_t n = ::read(fds[k].fd, chunk, room);
            if (n > 0) {
                sinks[k]->append(chunk, static_cast<std::size_t>(n));
                if (k == 0 && outLimit && result.out.size() == *outLimit) closeOne(k);
            } else if (n == 0 || errno != EINTR) {
                closeOne(k);
            }
        }
    }
}

// Takes the lowest CPU in the current affinity mask, which need not be CPU 0: a mask of 2 and 3
// pins to 2.
bool pinToFirstCpu() {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    return false;
}

// Standard output becomes a pipe nobody reads any more, as after `| head -1`
// has gone; SIGPIPE is left at its default, as a shell starts a pipeline.
void loseTheReader(int& outFd) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) ::_exit(126);
    ::close(pipeFds[0]);
    outFd = pipeFds[1];
    ::signal(SIGPIPE, SIG_DFL);
}

// Runs between fork and exec. Failed steps that are checked end in status 126, a failed execve in
// 127. It leaves through _exit so that the parent's exit handlers and copied stdio buffers do not
// run or flush twice.
[[noreturn]] void runChild(const std::vector<std::string>& argv, const RunOptions& options, int outFd, int errFd) {
    if (options.readerGone) loseTheReader(outFd);
    // The file must already exist, as O_CREAT is not given. It takes precedence over the pipe of
    // readerGone.
    if (!options.stdoutFile.empty()) outFd = ::open(options.stdoutFile.c_str(), O_WRONLY);
    if (outFd < 0) ::_exit(126);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    if (options.stdoutClosed) ::close(1);
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    // The signals a run is stopped by start as a shell leaves them for a
    // command it runs: default, and not blocked.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
    // Has to follow the loop above, which would put SIGPIPE back to its default. An ignored signal
    // stays ignored across execve.
    if (options.sigpipeIgnored) ::signal(SIGPIPE, SIG_IGN);
    std::vector<ResourceLimit> limits = options.limits;
    if (options.fileSizeLimit) limits.push_back({RLIMIT_FSIZE, *options.fileSizeLimit});
    for (const ResourceLimit& limit : limits) {
        const rlimit both{limit.value, limit.value};
        if (::setrlimit(limit.resource, &both) != 0) ::_exit(126);
    }
    if (options.oneCpu && !pinToFirstCpu()) ::_exit(126);
    // putenv keeps the pointer instead of copying, so the strings must live until execve; options
    // does.
    for (const std::string& assignment : options.extraEnv) ::putenv(const_cast<char*>(assignment.c_str()));
    std::vector<char*> raw;
    for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    ::execve(raw[0], raw.data(), environ);
    ::_exit(127);
}

}  // namespace

RunningProgram::RunningProgram(const std::vector<std::string>& args, const RunOptions& options)
    : outLimit_(options.stdoutReadLimit) {
    std::vector<std::string> argv;
    // setpriv leads the command line because it changes user and group first and then executes
    // everything after it.
    if (options.unprivileged) argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    const std::string binary = options.binary.empty() ? SOUNDPEEL_BINARY : options.binary;
    // A cross build's programs run under its emulator (qemu-aarch64-static
    // for arm64); the host's own (unshare, say) run as they are.
    if (const std::string emulator = SOUNDPEEL_EMULATOR;
        !emulator.empty() && machineOf(binary) == machineOf(SOUNDPEEL_BINARY))
        argv.push_back(emulator);
    argv.push_back(binary);
    argv.insert(argv.end(), args.begin(), args.end());

    int outPipe[2], errPipe[2];
    // Close-on-exec removes the child's spare pipe ends, while its dup2 copies at 1 and 2 stay
    // open. If the program kept a read end, it would never see a broken pipe after the reader
    // left.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) runChild(argv, options, outPipe[1], errPipe[1]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    if (pid_ < 0) throw std::runtime_error("fork");
}

// Killing first keeps finish() from waiting on a program that would not end by itself; finish()
// then reaps it.
RunningProgram::~RunningProgram() {
    if (finished_) return;
    ::kill(pid_, SIGKILL);
    finish();
}

bool RunningProgram::running() const {
    siginfo_t info{};
    // WNOWAIT leaves an ended child to be reaped, so finish() can still fetch its status. With
    // WNOHANG, a zero si_pid means it has not ended.
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Call this once: it closes the pipes and reaps the process. Draining comes before waiting,
// because a program blocked on a full pipe would never exit.
RunResult RunningProgram::finish() {
    RunResult result;
    drain(outFd_, errFd_, outLimit_, result);
    int wstatus = 0;
    while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
    }
    finished_ = true;
    // An exit with 3 gives 3, a death by SIGKILL (9) gives 1009.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
    return result;
}

RunResult runProgram(const std::vector<std::string>& args, const RunOptions& options) {
    return RunningProgram(args, options).finish();
}

std::string copyBinaryTo(const std::string& dir) {
    const std::string copy = dir + "/soundpeel";
    stdfs::copy_file(SOUNDPEEL_BINARY, copy, stdfs::copy_options::overwrite_existing);
    stdfs::permissions(copy, stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                                 stdfs::perms::others_read | stdfs::perms::others_exec);
    return copy;
}

std::map<std::string, std::string> readTree(const std::string& dir) {
    std::map<std::string, std::string> tree;
    for (auto it = stdfs::recursive_directory_iterator(dir); it != stdfs::recursive_directory_iterator(); ++it) {
        const std::string rel = stdfs::relative(it->path(), dir).string();
        // Links are tested first because is_directory() follows them and would report a link to a
        // folder as a folder.
        if (it->is_symlink())
            tree[rel] = "-> " + stdfs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[rel] = "<dir>";
        else
            tree[rel] = fixture::readFile(it->path().string());
    }
    return tree;
}

}  // namespace soundpeel::testing
