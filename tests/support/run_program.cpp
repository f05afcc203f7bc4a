#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "bars_builder.h"

extern char** environ;

namespace soundpeel::testing {
namespace stdfs = std::filesystem;

namespace {

void drain(int outFd, int errFd, RunResult& result) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char chunk[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[k].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[k]->append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open;
            }
        }
    }
}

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

[[noreturn]] void runChild(const std::vector<std::string>& argv, const RunOptions& options, int outFd, int errFd) {
    if (options.readerGone) loseTheReader(outFd);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    if (options.fileSizeLimit) {
        const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.oneCpu && !pinToFirstCpu()) ::_exit(126);
    for (const std::string& assignment : options.extraEnv) ::putenv(const_cast<char*>(assignment.c_str()));
    std::vector<char*> raw;
    for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    ::execve(raw[0], raw.data(), environ);
    ::_exit(127);
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv;
    if (options.unprivileged) argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    argv.push_back(options.binary.empty() ? SOUNDPEEL_BINARY : options.binary);
    argv.insert(argv.end(), args.begin(), args.end());

    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) runChild(argv, options, outPipe[1], errPipe[1]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    RunResult result;
    drain(outPipe[0], errPipe[0], result);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
    return result;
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
