#include "backend/flusher.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "backend/crash_points.h"
#include "backend/file_ops.h"
#include "backend/safe_path.h"

namespace backend {

FlushMode flush_mode() {
    static const FlushMode mode = [] {
        const char* how = getenv("INSTALLER_CLI_FLUSH");
        if (how != nullptr && std::strcmp(how, "per-file") == 0) {
            return FlushMode::PerFile;
        }
        if (how != nullptr && std::strcmp(how, "syncfs") == 0) {
            return FlushMode::Syncfs;
        }
        if (how != nullptr && std::strcmp(how, "ordered") == 0) {
            return FlushMode::Waits;
        }
        return FlushMode::Ordered;
    }();
    return mode;
}

namespace {

// Files whose write-back runs at once at most; half of them are waited for in one go.
constexpr size_t kWindow = 512;
// The descriptors that the rest of the job may hold (safe_path.h's caches of directories, the
// log, the journal, a source), which the held files leave room for.
constexpr rlim_t kOtherFiles = 3 * 512 + 64;

// The host's dirty pages and those under write-back of others than the job itself, at most
// this many (kB) or as many as the job's own, let one syncfs write the job's files: it costs
// at most about twice their write, in large merged writes.
constexpr long long kFewDirtyKb = 64LL * 1024;

// The pages that a file of `bytes` takes in the cache, in kB.
long long pages_kb(off_t bytes) {
    return (static_cast<long long>(bytes) + 4095) / 4096 * 4;
}

// The host's dirty pages and those under write-back (kB, /proc/meminfo); -1 when unknown. The
// kernel tells no such figure of one file system outside debugfs: the host's is an upper bound.
long long host_dirty_kb() {
    UniqueFd fd(::open("/proc/meminfo", O_RDONLY | O_CLOEXEC));
    char buf[8192];
    const ssize_t n = fd ? ::read(fd.get(), buf, sizeof buf - 1) : -1;
    if (n <= 0) {
        return -1;
    }
    buf[n] = '\0';
    long long total = 0;
    int found = 0;
    for (const char* key : {"\nDirty:", "\nWriteback:"}) {
        const char* at = std::strstr(buf, key);
        if (at != nullptr) {
            total += std::strtoll(at + std::strlen(key), nullptr, 10);
            ++found;
        }
    }
    return found == 2 ? total : -1;
}

// The first line of a file of /sys; "" when it cannot be read.
std::string sys_value(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    char buf[64];
    const ssize_t n = fd ? ::read(fd.get(), buf, sizeof buf - 1) : -1;
    if (n <= 0) {
        return "";
    }
    buf[n] = '\0';
    return std::string(buf, strcspn(buf, "\n"));
}

// Whether the file system of `dir` commits metadata in order, after a flush of the disk's
// cache, with a file's blocks and size changed before its write-back ends: xfs, and ext4 with
// its journal ("<none>" in journal_task without one).
bool ordered_metadata(int dir) {
    struct statfs fs;
    struct stat st;
    if (fstatfs(dir, &fs) != 0 || fstat(dir, &st) != 0) {
        return false;
    }
    if (fs.f_type == XFS_SUPER_MAGIC) {
        return true;
    }
    if (fs.f_type != EXT4_SUPER_MAGIC) {
        return false;
    }
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
    char device[PATH_MAX];
    const ssize_t n = readlink(link, device, sizeof device - 1);
    if (n <= 0) {
        return false;
    }
    device[n] = '\0';
    const std::string task = sys_value("/sys/fs/ext4/" + base_of(device) + "/journal_task");
    return !task.empty() && task.find_first_not_of("0123456789") == std::string::npos;
}

// As many held files as the limit of open files leaves room for (raised towards its maximum).
size_t window() {
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) {
        return 0;
    }
    const rlim_t wanted = kOtherFiles + kWindow;
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < wanted) {
        files.rlim_cur =
            files.rlim_max == RLIM_INFINITY ? wanted : std::min(files.rlim_max, wanted);
        (void)setrlimit(RLIMIT_NOFILE, &files);
        (void)getrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur == RLIM_INFINITY) {
        return kWindow;
    }
    return files.rlim_cur > kOtherFiles ? std::min<size_t>(kWindow, files.rlim_cur - kOtherFiles)
                                        : 0;
}

// The latest change of each directory, in the order of the changes.
struct Changes {
    std::unordered_map<std::string, unsigned long> latest;
    std::string last;  // the one changed last, not yet in `latest`
    unsigned long count = 0;

    unsigned long of(const std::string& dir) {
        if (dir == last) {
            return count;
        }
        const auto it = latest.find(dir);
        return it == latest.end() ? 0 : it->second;
    }
};

Changes& changes() {
    static Changes c;
    return c;
}

}  // namespace

void note_changed(const std::string& dir) {
    Changes& c = changes();
    ++c.count;
    if (dir != c.last) {
        if (!c.last.empty()) {
            c.latest[c.last] = c.count - 1;
        }
        c.last = dir;
    }
}

Flusher::Flusher(const std::vector<std::string>& dirs, size_t files)
    : dirs_(dirs), window_(window()), files_(files), busy_(flush_mode() == FlushMode::Waits) {
    std::sort(dirs_.begin(), dirs_.end());
    if (flush_mode() == FlushMode::PerFile) {
        return;
    }
    std::map<dev_t, size_t> by_device;
    for (const auto& dir : dirs_) {
        // A directory that the job is yet to make lands on the file system of its parent.
        std::string existing = dir;
        struct stat st;
        while (kind_of(existing, &st) != Kind::Dir) {
            if (existing == "/" || existing == ".") {
                break;
            }
            existing = dir_of(existing);
        }
        auto [it, added] = by_device.emplace(st.st_dev, systems_.size());
        if (added) {
            Result<UniqueFd> opened = open_dir_safely(existing);
            if (!opened && !open_error_) {
                open_error_ = opened.error();
            }
            UniqueFd fd = opened ? std::move(*opened) : UniqueFd();
            const bool ordered =
                fd && (flush_mode() == FlushMode::Ordered || flush_mode() == FlushMode::Waits) &&
                window_ > 0 && ordered_metadata(fd.get());
            systems_.push_back({existing, std::move(fd), ordered});
        }
        dir_system_.push_back(it->second);
    }
}

// What is left held is closed unwaited: the job is being undone.
Flusher::~Flusher() = default;

Flusher::System* Flusher::system_of(const std::string& dir) {
    const auto it = std::lower_bound(dirs_.begin(), dirs_.end(), dir);
    if (it == dirs_.end() || *it != dir || dir_system_.empty()) {
        return nullptr;
    }
    return &systems_[dir_system_[static_cast<size_t>(it - dirs_.begin())]];
}

Error Flusher::hold(UniqueFd fd, const std::string& path, off_t bytes) {
    System* system = system_of(dir_of(path));
    if (system == nullptr || !system->ordered) {
        // Flushed with its file system (or, per file, already).
        return close_checked(std::move(fd), "cannot write " + path);
    }
    ++taken_;
    own_kb_ += pages_kb(bytes);
    unflushed_kb_ += pages_kb(bytes);
    if (busy_) {
        (void)sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    held_.push_back({std::move(fd), path, system, pages_kb(bytes), busy_});
    return held_.size() < window_ ? Error() : make_room();
}

// Whether the host's other dirty pages are few against the job's own (its files yet to come
// count a page each), so that one syncfs costs about the job's own data.
bool Flusher::quiet() const {
    if (flush_mode() == FlushMode::Waits) {
        return false;
    }
    const long long host = host_dirty_kb();
    const long long own =
        own_kb_ + static_cast<long long>(files_ > taken_ ? files_ - taken_ : 0) * 4;
    return host >= 0 && host - unflushed_kb_ <= std::max(own, kFewDirtyKb);
}

// Once the window is full, its older half: closed unwaited when the host is quiet (and from
// then on every file: the syncfs that they need makes a wait of each useless), else waited
// for (the first wait sleeps, the rest mostly find their write-back done).
Error Flusher::make_room() {
    busy_ = !unwaited() && !quiet();
    if (busy_) {
        start_held();
        return settle(window_ / 2);
    }
    return close_unwaited(window_ / 2);
}

// Whether files were closed unwaited, for a syncfs to write.
bool Flusher::unwaited() const {
    return std::any_of(systems_.begin(), systems_.end(),
                       [](const System& s) { return s.unwaited; });
}

// Closes the oldest held files unwaited until `keep` are left (their file systems' syncfs is
// told of their errors); the first error of a close.
Error Flusher::close_unwaited(size_t keep) {
    Error first;
    while (held_.size() > keep) {
        Held h = std::move(held_.front());
        held_.pop_front();
        h.system->unwaited = true;
        Error closed = close_checked(std::move(h.fd), "cannot write " + h.path);
        if (!first) {
            first = std::move(closed);
        }
    }
    return first;
}

// Starts the write-back of each held file not yet started, one after another.
void Flusher::start_held() {
    for (Held& h : held_) {
        if (!h.started) {
            (void)sync_file_range(h.fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
            h.started = true;
        }
    }
}

// Waits for the oldest held files until `keep` are left; the first error.
Error Flusher::settle(size_t keep) {
    Error first;
    while (held_.size() > keep) {
        Held h = std::move(held_.front());
        held_.pop_front();
        unflushed_kb_ -= h.kb;
        Error why;
        if (sync_file_range(h.fd.get(), 0, 0,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
            why = Error::from_errno("cannot flush " + h.path);
        }
        Error closed = close_checked(std::move(h.fd), "cannot write " + h.path);
        if (!first) {
            first = why ? std::move(why) : std::move(closed);
        }
    }
    return first;
}

Error Flusher::flush_files(const Progress& progress) {
    crash_point();
    if (open_error_) {
        return open_error_;
    }
    if (flush_mode() == FlushMode::PerFile) {
        return {};
    }
    if (!held_.empty() && (unwaited() || quiet())) {
        if (Error why = close_unwaited(0)) {
            return why;
        }
        return sync_systems(progress);
    }
    start_held();
    const size_t total = held_.size();
    Error first;
    while (!held_.empty() && !first) {
        first = settle(held_.size() > 64 ? held_.size() - 64 : 0);
        if (progress) {
            progress(total - held_.size(), total);
        }
    }
    if (first) {
        return first;
    }
    return sync_systems(progress);
}

Error Flusher::flush(const Progress& progress) {
    if (Error why = flush_files(progress)) {
        return why;
    }
    return flush_dirs(progress);
}

// The directories to fsync: per file system that commits in order, the directory changed
// last, whose commit is preceded by that of every earlier change (and each further fsync would
// flush the disk's cache again for nothing); per file (`each`), every directory.
std::vector<const std::string*> dirs_to_flush(const std::vector<std::string>& dirs,
                                              const std::vector<size_t>& dir_system, size_t systems,
                                              bool each) {
    std::vector<const std::string*> open;
    if (each) {
        for (const auto& dir : dirs) {
            open.push_back(&dir);
        }
        return open;
    }
    std::vector<std::pair<unsigned long, const std::string*>> last(systems, {0, nullptr});
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (dir_system[i] < systems) {
            const unsigned long when = changes().of(dirs[i]);
            auto& l = last[dir_system[i]];
            if (when > l.first) {
                l = {when, &dirs[i]};
            }
        }
    }
    for (const auto& [when, dir] : last) {
        if (dir != nullptr) {
            open.push_back(dir);
        }
    }
    return open;
}

Error flush_dirs_of(const std::vector<std::string>& dirs, const std::vector<size_t>& dir_system,
                    size_t systems, bool each, const Flusher::Progress& progress) {
    const std::vector<const std::string*> open = dirs_to_flush(dirs, dir_system, systems, each);
    for (size_t i = 0; i < open.size(); ++i) {
        const Result<int> fd = cached_dir(*open[i]);
        if (!fd && fd.error().code() == ENOENT) {
            continue;  // removed by the job
        }
        if (!fd) {
            return fd.error();
        }
        if (fsync(*fd) != 0) {
            return Error::from_errno("cannot flush the directory " + *open[i]);
        }
        if (progress && i % 64 == 63) {
            progress(i + 1, open.size());
        }
    }
    return {};
}

Error Flusher::flush_dirs(const Progress& progress) {
    if (flush_mode() == FlushMode::PerFile) {
        return flush_dirs_of(dirs_, dir_system_, 0, true, progress);
    }
    // Only the ordered systems take part.
    std::vector<size_t> ordered(dir_system_.size(), systems_.size());
    for (size_t i = 0; i < dir_system_.size(); ++i) {
        if (systems_[dir_system_[i]].ordered) {
            ordered[i] = dir_system_[i];
        }
    }
    return flush_dirs_of(dirs_, ordered, systems_.size(), false, progress);
}

// One syncfs for each file system that is not ordered or has files closed unwaited, in a
// thread of its own: meanwhile the progress moves on, a step a second ever nearer its end, so
// that a slow disk does not look like a hang.
Error Flusher::sync_systems(const Progress& progress) {
    std::vector<const System*> pending;
    for (auto& system : systems_) {
        if ((!system.ordered || system.unwaited) && system.fd) {
            pending.push_back(&system);
        }
        system.unwaited = false;  // once written, what follows is flushed as before
    }
    unflushed_kb_ = 0;
    if (pending.empty()) {
        return {};
    }
    std::mutex m;
    std::condition_variable ended;
    bool done = false;
    Error failed;
    std::thread syncing([&] {
        Error why;
        for (const System* system : pending) {
            if (syncfs(system->fd.get()) != 0) {
                why = Error::from_errno("cannot flush the file system of " + system->dir);
                break;
            }
        }
        const std::lock_guard lock(m);
        failed = std::move(why);
        done = true;
        ended.notify_one();
    });
    std::unique_lock lock(m);
    for (size_t seconds = 1; !ended.wait_for(lock, std::chrono::seconds(1), [&] { return done; });
         ++seconds) {
        if (progress) {
            lock.unlock();
            progress(seconds, seconds + 4);
            lock.lock();
        }
    }
    lock.unlock();
    syncing.join();
    return failed;
}

}  // namespace backend
