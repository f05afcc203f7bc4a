// The floor of a folder shape: the same folders and files that soundpeel
// makes, made from memory with as many threads as it uses, so that its figure
// can be set beside what the file system itself needs for that work. It
// reads every file below SOURCE into memory first (not timed), then makes
// DEST and, below it, each first-level folder of SOURCE with its files, the
// folders shared out among THREADS threads; it prints the seconds that took.
// With "confined", the threads are held by the kernel as a run of soundpeel
// that makes DEST is: writing beneath DEST's parent until DEST is there,
// then beneath DEST alone. That floor tells what the kernel's checks of
// every file made cost, apart from the program. With "reading ARCHIVES",
// the thread that makes a folder first reads through the archive it came
// from, ARCHIVES/<folder>.bars, in reads of 1 MiB, as soundpeel must before
// it knows what to write: the floor of all the work, reading included.
// usage: floor SOURCE DEST THREADS [confined] [reading ARCHIVES]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "confine/confinement.h"

namespace {

namespace fs = std::filesystem;

struct File {
    std::string name;
    std::string bytes;
};

struct Folder {
    std::string name;
    std::vector<File> files;
};

std::vector<Folder> load(const fs::path& source) {
    std::vector<Folder> folders;
    for (const auto& entry : fs::directory_iterator(source)) {
        if (!entry.is_directory()) continue;
        Folder folder{entry.path().filename().string(), {}};
        for (const auto& file : fs::directory_iterator(entry.path())) {
            std::ifstream in(file.path(), std::ios::binary);
            folder.files.push_back({file.path().filename().string(),
                                    std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
        }
        folders.push_back(std::move(folder));
    }
    return folders;
}

bool make(const std::string& dest, const Folder& folder) {
    const std::string path = dest + "/" + folder.name;
    if (::mkdir(path.c_str(), 0777) != 0) return false;
    for (const File& file : folder.files) {
        const int fd = ::open((path + "/" + file.name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        const bool written =
            ::write(fd, file.bytes.data(), file.bytes.size()) == static_cast<ssize_t>(file.bytes.size());
        if (::close(fd) != 0 || !written) return false;
    }
    return true;
}

constexpr std::size_t kRead = std::size_t{1} << 20;

bool readThrough(const std::string& path, std::vector<char>& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = 0;
    for (off_t at = 0; (n = ::pread(fd, buffer.data(), buffer.size(), at)) > 0; at += n) {
    }
    return ::close(fd) == 0 && n == 0;
}

struct Options {
    bool confined = false;
    std::string archives;  // empty: nothing is read
};

bool parse(int argc, char** argv, Options& options) {
    for (int k = 4; k < argc; ++k) {
        const std::string option = argv[k];
        if (option == "confined")
            options.confined = true;
        else if (option == "reading" && k + 1 < argc)
            options.archives = argv[++k];
        else
            return false;
    }
    return argc >= 4;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: floor SOURCE DEST THREADS [confined] [reading ARCHIVES]\n");
        return 2;
    }
    const bool confined = options.confined;
    const std::vector<Folder> folders = load(argv[1]);
    std::vector<std::string> archives;
    if (!options.archives.empty())
        for (const Folder& folder : folders) archives.push_back(options.archives + "/" + folder.name + ".bars");
    const std::string dest = argv[2];
    const int threads = std::max(1, std::atoi(argv[3]));
    soundpeel::Confinement confinement;
    const auto start = std::chrono::steady_clock::now();
    // As the run gives up its rights once it knows its archives and output
    // folder, and narrows them once it has made it.
    if (confined) confinement.enter(archives, dest + "/");
    if (::mkdir(dest.c_str(), 0777) != 0) return 1;
    if (confined) confinement.outputFolderReady();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            std::vector<char> buffer(archives.empty() ? 0 : kRead);
            for (std::size_t k; (k = next.fetch_add(1)) < folders.size();) {
                if (!archives.empty() && !readThrough(archives[k], buffer)) failed = true;
                if (!make(dest, folders[k])) failed = true;
            }
        });
    for (std::thread& worker : workers) worker.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", took.count());
    return failed ? 1 : 0;
}
