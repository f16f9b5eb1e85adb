#pragma once
// Putting a job's writes on disk with every write-back error of its own files seen, at a cost
// bounded by the job's own data: a neighbour's dirty pages are not waited for.
//
// On ext4 with its journal and on xfs, metadata reaches the disk in the order it was changed,
// in commits each preceded by a flush of the disk's cache, and a file's blocks and size are
// changed (in the journal) before its write-back ends. There, while the host's dirty pages
// are many against the job's own, each new file's write-back starts as it is written (hold),
// and a few hundred files later it is waited for, on the descriptor that wrote it: the kernel
// tells that descriptor of every write-back error of the file, even one that another
// process's sync or fsync saw first. While they are few, the files are closed unwaited and
// flush_files() writes them with one syncfs, which the kernel merges into large writes (one
// small write each would not be), and which is told of their errors as below. flush_files()
// waits for the rest, so no name is put on a file before its data is written; flush() then
// fsyncs the directory that was changed last on each such file system, whose journal commit
// makes the names durable, and with them every earlier change and every block and size of the
// files (committed in order, after the cache flush). The waits are in batches, so that a job
// on a busy machine sleeps once a batch, not once a file.
//
// Elsewhere (ext4 without a journal, every other file system) both are one syncfs per file
// system, on a descriptor opened when the Flusher is made, which is told of every write-back
// error since, even one that another process's sync was told of first: make it before the
// first write. INSTALLER_CLI_FLUSH=syncfs in the environment takes that way everywhere,
// INSTALLER_CLI_FLUSH=ordered waits for each file where the metadata is ordered whatever the
// host writes, and INSTALLER_CLI_FLUSH=per-file an fsync of each file as it is written and of
// each directory (for measuring and tests).

#include <sys/types.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "backend/error.h"
#include "base/unique_fd.h"

namespace backend {

class Flusher {
  public:
    /// How far a flush is, `done` of `total`; called now and then while it waits.
    using Progress = std::function<void(size_t done, size_t total)>;

    /// `dirs`: every directory that the job changes (recovery.h's dirs_of), sorted; `files`:
    /// how many new files the job is to write.
    explicit Flusher(const std::vector<std::string>& dirs, size_t files = 0);
    ~Flusher();
    Flusher(const Flusher&) = delete;
    Flusher& operator=(const Flusher&) = delete;

    /// Takes the new file `path` of `bytes`, written and still open on `fd`, and closes it in
    /// its time. An error of it, or of a file taken before, that shows now is returned.
    Error hold(UniqueFd fd, const std::string& path, off_t bytes);
    /// None when the data of every file taken is written.
    Error flush_files(const Progress& progress = {});
    /// None when everything the job changed since the Flusher was made is on disk.
    Error flush(const Progress& progress = {});

  private:
    struct System {
        std::string dir;        // a directory on it
        UniqueFd fd;            // opened on it before the job's first write
        bool ordered;           // see above
        bool unwaited = false;  // an ordered one with files closed unwaited: flushed by syncfs
    };
    struct Held {
        UniqueFd fd;
        std::string path;
        System* system;
        long long kb;  // its pages
        bool started;  // its write-back
    };
    System* system_of(const std::string& dir);
    bool quiet() const;
    bool unwaited() const;
    Error make_room();
    void start_held();
    Error settle(size_t keep);
    Error close_unwaited(size_t keep);
    Error flush_dirs(const Progress& progress);
    Error sync_systems(const Progress& progress);

    std::vector<std::string> dirs_;
    std::vector<System> systems_;
    std::vector<size_t> dir_system_;  // dirs_[i] is on systems_[dir_system_[i]]
    std::deque<Held> held_;
    size_t window_ = 0;  // files whose write-back runs at once, as the limit of open files allows
    size_t files_ = 0;   // new files the job is to write, of which `taken_` are held or closed
    size_t taken_ = 0;
    long long own_kb_ = 0;        // the pages of those, as the host's dirty pages count them
    long long unflushed_kb_ = 0;  // of them, not yet known to be written
    bool busy_ = false;           // write-back started file by file
    Error open_error_;
};

/// Notes a change of the names or the mode of the directory `dir`, which a flush must make
/// durable (file_ops.h's changes note theirs).
void note_changed(const std::string& dir);

/// How a Flusher puts data on disk (see there).
enum class FlushMode { Ordered, Waits, Syncfs, PerFile };
FlushMode flush_mode();

}  // namespace backend
