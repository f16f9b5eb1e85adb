#include "backend/safe_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <map>

namespace backend {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// The kernel's own limit on links in one lookup.
constexpr int kMaxLinks = 40;
// Enough for the directories of a large product; beyond it the cache starts again.
constexpr size_t kMaxCached = 512;

std::deque<std::string> components(const std::string& path) {
    std::deque<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > at) {
            parts.push_back(path.substr(at, end - at));
        }
        at = end + 1;
    }
    return parts;
}

int open_retry_at(int dir, const char* name, int flags) {
    int fd;
    do {
        fd = ::openat(dir, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A link that only root (or this user) could have made, in a directory that only they may write.
bool trusted_link(int dir, const struct stat& link) {
    auto own = [](uid_t uid) { return uid == 0 || uid == geteuid(); };
    struct stat holder;
    return own(link.st_uid) && fstat(dir, &holder) == 0 && own(holder.st_uid) &&
           (holder.st_mode & 022) == 0;
}

std::map<std::string, UniqueFd>& cache() {
    static std::map<std::string, UniqueFd> dirs;
    return dirs;
}

UniqueFd& root() {
    static UniqueFd fd;
    return fd;
}

// A new descriptor of the host's root.
UniqueFd open_root() {
    return UniqueFd(root() ? open_retry_at(root().get(), ".", kDirFlags)
                           : open_retry_at(AT_FDCWD, "/", kDirFlags));
}

}  // namespace

bool set_root(const std::string& dir) {
    UniqueFd fd(open_retry_at(AT_FDCWD, dir.c_str(), kDirFlags));
    if (!fd) {
        return false;
    }
    root() = std::move(fd);
    cache().clear();
    return true;
}

int root_fd() {
    if (!root()) {
        root() = UniqueFd(open_retry_at(AT_FDCWD, "/", kDirFlags));
    }
    return root().get();
}

UniqueFd open_dir_safely(const std::string& path) {
    UniqueFd cur = !path.empty() && path[0] == '/'
                       ? open_root()
                       : UniqueFd(open_retry_at(AT_FDCWD, ".", kDirFlags));
    if (!cur) {
        return cur;
    }
    std::deque<std::string> rest = components(path);
    int links = 0;
    while (!rest.empty()) {
        const std::string name = rest.front();
        rest.pop_front();
        if (name == ".") {
            continue;
        }
        struct stat here;
        struct stat top;
        // ".." at the root stays there, as it does at "/".
        if (name == ".." && fstat(cur.get(), &here) == 0 && fstat(root_fd(), &top) == 0 &&
            here.st_dev == top.st_dev && here.st_ino == top.st_ino) {
            continue;
        }
        UniqueFd next(open_retry_at(cur.get(), name.c_str(), kDirFlags | O_NOFOLLOW));
        if (next) {
            cur = std::move(next);
            continue;
        }
        if (errno != ELOOP && errno != ENOTDIR) {
            return next;
        }
        const int error = errno;
        struct stat st;
        if (fstatat(cur.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode)) {
            errno = error;
            return UniqueFd();
        }
        if (!trusted_link(cur.get(), st) || ++links > kMaxLinks) {
            errno = ELOOP;
            return UniqueFd();
        }
        char target[4096];
        ssize_t n = readlinkat(cur.get(), name.c_str(), target, sizeof target - 1);
        if (n <= 0) {
            errno = ELOOP;
            return UniqueFd();
        }
        const std::string to(target, static_cast<size_t>(n));
        std::deque<std::string> more = components(to);
        rest.insert(rest.begin(), more.begin(), more.end());
        if (to[0] == '/') {
            cur = open_root();
            if (!cur) {
                return cur;
            }
        }
    }
    return cur;
}

int cached_dir(const std::string& path) {
    auto& dirs = cache();
    if (auto it = dirs.find(path); it != dirs.end()) {
        return it->second.get();
    }
    UniqueFd fd = open_dir_safely(path);
    if (!fd) {
        return -1;
    }
    if (dirs.size() >= kMaxCached) {
        dirs.clear();
    }
    return dirs.emplace(path, std::move(fd)).first->second.get();
}

void forget_dir(const std::string& path) {
    auto& dirs = cache();
    const std::string under = path == "/" ? "/" : path + "/";
    for (auto it = dirs.begin(); it != dirs.end();) {
        if (it->first == path || it->first.rfind(under, 0) == 0) {
            it = dirs.erase(it);
        } else {
            ++it;
        }
    }
}

UniqueFd open_beneath(const std::string& top, const std::string& rel, int flags) {
    // The tree's directories, each reached from `top` through no link, kept open for the run.
    static std::map<std::string, UniqueFd> dirs;
    const size_t slash = rel.rfind('/');
    const std::string dir_part = slash == std::string::npos ? "" : rel.substr(0, slash);
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    const std::string key = top + "//" + dir_part;
    auto found = dirs.find(key);
    if (found == dirs.end()) {
        UniqueFd cur(open_retry_at(AT_FDCWD, top.c_str(), kDirFlags));
        for (const auto& part : components(dir_part)) {
            if (!cur) {
                break;
            }
            cur = UniqueFd(open_retry_at(cur.get(), part.c_str(), kDirFlags | O_NOFOLLOW));
        }
        if (!cur) {
            return cur;
        }
        if (dirs.size() >= kMaxCached) {
            dirs.clear();
        }
        found = dirs.emplace(key, std::move(cur)).first;
    }
    if (name.empty()) {
        errno = EISDIR;
        return UniqueFd();
    }
    return UniqueFd(
        open_retry_at(found->second.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace backend
