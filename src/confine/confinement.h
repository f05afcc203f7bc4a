#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "confine/landlock_abi.h"

namespace soundpeel {

class Ruleset;

// Gives up, through the kernel's Landlock, every right a run does not need
// once it knows its archives and its output folder: a bug in reading an
// archive from anywhere then cannot reach beyond them. Best effort: what
// the running kernel cannot restrict stays allowed, and on a kernel without
// Landlock, or when a step fails, the run goes on unconfined, with nothing
// to show for it. Nothing here prints or ends the run; only memory that runs
// short throws (std::bad_alloc), as the calls below say.
class Confinement {
public:
    Confinement();
    ~Confinement();
    Confinement(const Confinement&) = delete;
    Confinement& operator=(const Confinement&) = delete;

    // Confines the calling thread, and the threads it starts from now on, to
    // reading `archives`, and to making folders and regular files and
    // writing (and truncating) files beneath the folder that
    // holds the archive subfolders of `baseOutputDir`; while that folder
    // does not exist yet, beneath its parent (see outputFolderReady). No
    // other file access, no TCP bind or connect, no signal and no abstract
    // UNIX socket beyond the run. When a rule cannot be put together for
    // want of descriptors or of the kernel's memory, nothing is confined.
    // The program's own memory that runs short throws std::bad_alloc:
    // before the rules are in force, with nothing confined; after, with the
    // thread confined but never narrowed (see outputFolderReady). Call it
    // once, before any archive is opened.
    void enter(const std::vector<std::string>& archives, const std::string& baseOutputDir);

    // Tells that the base output folder is there now. When `enter` had to
    // allow writing beneath its parent, the calling thread (every thread,
    // where the kernel can) is narrowed to writing beneath the folder
    // itself; later calls do nothing.
    void outputFolderReady();

    // Narrows the calling thread as outputFolderReady narrowed the one that
    // called it, if it did and this thread is not narrowed yet: on a kernel
    // that cannot narrow every thread at once, threads started before the
    // output folder was made hold the wider rights until then. Every thread
    // that makes files calls it first. Safe on any thread once
    // outputFolderReady has returned.
    void keepUp() const;

private:
    std::optional<LandlockRights> handled_;  // once confined
    std::vector<int> held_;                  // descriptors that must outlive the rules on them
    std::unique_ptr<Ruleset> narrowed_;
    std::string narrowedRoot_;
    // The narrowed layer, kept for the threads that take it on later.
    std::unique_ptr<Ruleset> ready_;
    // Whether the kernel can narrow every thread in one call, and did.
    bool narrowsEveryThread_ = false;
    bool everyThreadNarrowed_ = false;
};

}  // namespace soundpeel
