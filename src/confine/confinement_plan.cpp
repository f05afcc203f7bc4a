/*
 * Works out, from the ABI number and the text of paths alone, which rights a ruleset handles and
 * where the run may write. Whether a folder exists is passed in, not looked up. The folder
 * subfolderHolder names is what planWriteSteps takes, and both fall back on parentFolder when the
 * folder above is needed.
 */
#include "confine/confinement_plan.h"

#include <string_view>

namespace soundpeel {

LandlockRights handledRights(int abi) {
    LandlockRights rights;
    if (abi < 1) return rights;
    rights.fs = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
                LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                LANDLOCK_ACCESS_FS_MAKE_SYM;
    // Added step by step because the kernel refuses a ruleset that names a right it does not know.
    if (abi >= 2) rights.fs |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) rights.fs |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= 4) rights.net = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
    if (abi >= 5) rights.fs |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    if (abi >= 6) rights.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    return rights;
}

std::string subfolderHolder(const std::string& baseOutputDir) {
    if (!baseOutputDir.ends_with('\\')) return baseOutputDir;
    return parentFolder(baseOutputDir);
}

std::string parentFolder(const std::string& folder) {
    std::string_view path = folder;
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // "a//b//" is "a//b" here: the cut leaves "a/", and the loop below makes it "a".
    path = path.substr(0, slash);
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    // Empty when the only slash came first, as in "/out".
    return path.empty() ? "/" : std::string(path);
}

WriteSteps planWriteSteps(const std::string& holder, bool holderExists) {
    if (holderExists) return {holder, ""};
    return {parentFolder(holder), holder};
}

}  // namespace soundpeel
