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

std::map<std::string, UniqueFd>& retired() {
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

Error set_root(const std::string& dir) {
    UniqueFd fd(open_retry_at(AT_FDCWD, dir.c_str(), kDirFlags));
    if (!fd) {
        return Error::from_errno("cannot use " + dir + " as the host's root");
    }
    root() = std::move(fd);
    cache().clear();
    retired().clear();
    return {};
}

int root_fd() {
    if (!root()) {
        root() = UniqueFd(open_retry_at(AT_FDCWD, "/", kDirFlags));
    }
    return root().get();
}

namespace {

// Whether `dir` is the host's root, where ".." stays as it does at "/".
bool at_root(int dir) {
    struct stat here;
    struct stat top;
    return fstat(dir, &here) == 0 && fstat(root_fd(), &top) == 0 && here.st_dev == top.st_dev &&
           here.st_ino == top.st_ino;
}

// The target of the link `name` in `dir` when it may be followed; empty with errno set (ELOOP
// for a link refused) otherwise.
std::string trusted_target(int dir, const std::string& name, int error) {
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
        errno = error;
        return "";
    }
    char target[4096];
    const ssize_t n =
        trusted_link(dir, st) ? readlinkat(dir, name.c_str(), target, sizeof target - 1) : -1;
    if (n <= 0) {
        errno = ELOOP;
        return "";
    }
    return std::string(target, static_cast<size_t>(n));
}

// A walk down from the root or the working directory, one component at a time.
class Walk {
  public:
    explicit Walk(const std::string& path)
        : cur_(!path.empty() && path[0] == '/' ? open_root()
                                               : UniqueFd(open_retry_at(AT_FDCWD, ".", kDirFlags))),
          rest_(components(path)) {}

    UniqueFd run() {
        while (cur_ && !rest_.empty()) {
            const std::string name = rest_.front();
            rest_.pop_front();
            if (name != "." && !(name == ".." && at_root(cur_.get()))) {
                step(name);
            }
        }
        return std::move(cur_);
    }

  private:
    void step(const std::string& name) {
        UniqueFd next(open_retry_at(cur_.get(), name.c_str(), kDirFlags | O_NOFOLLOW));
        if (next || (errno != ELOOP && errno != ENOTDIR)) {
            const int error = errno;  // closing the directory left leaves it alone
            cur_ = std::move(next);
            errno = error;
            return;
        }
        const std::string to = trusted_target(cur_.get(), name, errno);
        if (to.empty() || ++links_ > kMaxLinks) {
            const int error = to.empty() ? errno : ELOOP;
            cur_.reset();
            errno = error;
            return;
        }
        const std::deque<std::string> more = components(to);
        rest_.insert(rest_.begin(), more.begin(), more.end());
        if (to[0] == '/') {
            cur_ = open_root();
        }
    }

    UniqueFd cur_;
    std::deque<std::string> rest_;
    int links_ = 0;
};

Error cannot_open(const std::string& path, int code) {
    return Error::from_errno("cannot open the directory " + path, code);
}

}  // namespace

Result<UniqueFd> open_dir_safely(const std::string& path) {
    UniqueFd fd = Walk(path).run();
    if (!fd) {
        return cannot_open(path, errno);
    }
    return fd;
}

Result<int> cached_dir(const std::string& path) {
    auto& dirs = cache();
    if (auto it = dirs.find(path); it != dirs.end()) {
        return it->second.get();
    }
    // One step from the cached parent; a link on the way takes the whole walk.
    UniqueFd fd;
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && path != "/") {
        const Result<int> parent = cached_dir(path.substr(0, slash));
        if (!parent) {
            return cannot_open(path, parent.error().code());
        }
        const std::string name = path.substr(slash + 1);
        fd = UniqueFd(open_retry_at(*parent, name.c_str(), kDirFlags | O_NOFOLLOW));
        if (!fd && errno != ELOOP && errno != ENOTDIR) {
            return cannot_open(path, errno);
        }
    }
    if (!fd) {
        Result<UniqueFd> walked = open_dir_safely(path);
        if (!walked) {
            return walked.error();
        }
        fd = std::move(*walked);
    }
    if (dirs.size() >= kMaxCached) {
        // Retired, not closed: a caller may still hold one of them for its current operation.
        retired() = std::move(dirs);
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

namespace {

Error unreadable(const std::string& top, const std::string& rel, int code) {
    return Error::from_errno("cannot read " + rel + " in the installation tree " + top, code);
}

// The directory of the tree that holds the file `rel`, reached from `top` through no link and
// kept open for the run. `name` gets the last step.
Result<int> tree_dir(const std::string& top, const std::string& rel, std::string& name) {
    static std::map<std::string, UniqueFd> dirs;
    const size_t slash = rel.rfind('/');
    const std::string dir_part = slash == std::string::npos ? "" : rel.substr(0, slash);
    name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    const std::string key = top + "//" + dir_part;
    if (auto found = dirs.find(key); found != dirs.end()) {
        return name.empty() ? unreadable(top, rel, EISDIR) : Result<int>(found->second.get());
    }
    UniqueFd cur(open_retry_at(AT_FDCWD, top.c_str(), kDirFlags));
    for (const auto& part : components(dir_part)) {
        if (!cur) {
            break;
        }
        cur = UniqueFd(open_retry_at(cur.get(), part.c_str(), kDirFlags | O_NOFOLLOW));
    }
    if (!cur) {
        return unreadable(top, rel, errno);
    }
    if (dirs.size() >= kMaxCached) {
        dirs.clear();  // nothing of the tree is held across two calls
    }
    const int dir = dirs.emplace(key, std::move(cur)).first->second.get();
    return name.empty() ? unreadable(top, rel, EISDIR) : Result<int>(dir);
}

}  // namespace

Result<UniqueFd> open_beneath(const std::string& top, const std::string& rel, int flags) {
    std::string name;
    const Result<int> dir = tree_dir(top, rel, name);
    if (!dir) {
        return dir.error();
    }
    UniqueFd fd(open_retry_at(*dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return unreadable(top, rel, errno);
    }
    return fd;
}

Result<struct stat> stat_beneath(const std::string& top, const std::string& rel) {
    std::string name;
    const Result<int> dir = tree_dir(top, rel, name);
    if (!dir) {
        return dir.error();
    }
    struct stat st;
    if (fstatat(*dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return unreadable(top, rel, errno);
    }
    return st;
}

}  // namespace backend
