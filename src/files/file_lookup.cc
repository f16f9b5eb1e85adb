/*
 * Finds a file by cutting a path at its last slash, one directory at a time. get_filename tries
 * the directories on the way up first, then the mount point, which shows as a change of device
 * number between neighbours. Parents come from the text alone, so ".." is not resolved.
 */
#include "files/file_lookup.h"

#include <sys/stat.h>

#include <cstring>

namespace {

constexpr size_t kCandidateSize = 4096;

bool is_regular_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::string> find_file_up(const char* start, const char* name) {
    std::string candidate(start);
    // Checked once, as every candidate is shorter than this sum.
    if (candidate.size() + 1 + strlen(name) >= kCandidateSize) {
        return std::nullopt;
    }
    for (;;) {
        size_t slash = candidate.rfind('/');
        if (slash == std::string::npos) {
            return std::nullopt;
        }
        // From /a/b/c with name x this tries /a/b/x, /a/x and /x; the last cut leaves an empty
        // string, which ends the loop.
        candidate.resize(slash);
        size_t dir_len = candidate.size();
        candidate += '/';
        candidate += name;
        if (is_regular_file(candidate)) {
            return candidate;
        }
        candidate.resize(dir_len);
    }
}

std::optional<std::string> get_cd_mpoint(const char* path) {
    std::string copy(path);
    struct stat st;
    if (stat(copy.c_str(), &st) != 0) {
        return std::nullopt;
    }
    const dev_t device = st.st_dev;
    bool root_examined = false;
    for (;;) {
        size_t slash = copy.rfind('/');
        if (slash == std::string::npos) {
            return std::nullopt;
        }
        size_t cut = slash;
        if (slash == 0) {
            if (root_examined) {
                return std::nullopt;
            }
            root_examined = true;
            // Keeps the slash so that the root itself is compared once; coming here again means no
            // device change was found.
            cut = 1;
        }
        // Undoing this cut gives back the last directory still on the same file system.
        std::string before_cut = copy;
        copy.resize(cut);
        if (stat(copy.c_str(), &st) != 0) {
            return std::nullopt;
        }
        // With a mount at /mnt/cd, /mnt/cd/dir is cut to /mnt/cd, then to /mnt, whose device
        // differs, so /mnt/cd is returned.
        if (st.st_dev != device) {
            return before_cut;
        }
    }
}

std::optional<std::string> get_filename(const char* path, const char* name) {
    if (auto found = find_file_up(path, name)) {
        return found;
    }
    // Needed when path is itself the mount point: for /mnt/cd the walk looked only in /mnt and the
    // root.
    auto mount_point = get_cd_mpoint(path);
    if (!mount_point) {
        return std::nullopt;
    }
    std::string candidate = *mount_point + "/" + name;
    if (candidate.size() >= kCandidateSize) {
        return std::nullopt;
    }
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0) {
        return candidate;
    }
    return std::nullopt;
}

int check_file(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        return 1;
    }
    return S_ISREG(st.st_mode) ? 0 : 1;
}
