#pragma once
// Putting a job's writes on disk with every write-back error of its own files seen, at a cost
// bounded by the job's own data: a neighbour's dirty pages are not waited for.
//
// On ext4 with its journal and on xfs, metadata reaches the disk in the order it was changed,
// in commits each preceded by a flush of the disk's cache, and a file's blocks and size are
// changed (in the journal) before its write-back ends. There each new file's write-back starts
// as it is written (hold), and a few hundred files later it is waited for, on the descriptor
// that wrote it: the kernel tells that descriptor of every write-back error of the file, even
// one that another process's sync or fsync saw first. flush_files() waits for the rest, so no
// name is put on a file before its data is written; flush() then fsyncs the directory that was
// changed last on each such file system, whose journal commit makes the names durable, and
// with them every earlier change and every block and size of the files (committed in order,
// after the cache flush). The waits are in batches, so that a job on a busy machine sleeps
// once a batch, not once a file.
//
// Elsewhere (ext4 without a journal, every other file system) both are one syncfs per file
// system, on a descriptor opened when the Flusher is made, which is told of every write-back
// error since, even one that another process's sync was told of first: make it before the
// first write. INSTALLER_CLI_FLUSH=syncfs in the environment takes that way everywhere, and
// INSTALLER_CLI_FLUSH=per-file an fsync of each file as it is written and of each directory
// (both for measuring).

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

    /// `dirs`: every directory that the job changes (recovery.h's dirs_of), sorted.
    explicit Flusher(const std::vector<std::string>& dirs);
    ~Flusher();
    Flusher(const Flusher&) = delete;
    Flusher& operator=(const Flusher&) = delete;

    /// Takes the new file `path`, written and still open on `fd`, and closes it in its time.
    /// An error of it, or of a file taken before, that shows now is returned.
    Error hold(UniqueFd fd, const std::string& path);
    /// None when the data of every file taken is written.
    Error flush_files(const Progress& progress = {});
    /// None when everything the job changed since the Flusher was made is on disk.
    Error flush(const Progress& progress = {});

  private:
    struct System {
        std::string dir;  // a directory on it
        UniqueFd fd;      // opened on it before the job's first write
        bool ordered;     // see above
    };
    struct Held {
        UniqueFd fd;
        std::string path;
    };
    const System* system_of(const std::string& dir) const;
    Error settle(size_t keep);
    Error flush_dirs(const Progress& progress);
    Error sync_systems(const Progress& progress);

    std::vector<std::string> dirs_;
    std::vector<System> systems_;
    std::vector<size_t> dir_system_;  // dirs_[i] is on systems_[dir_system_[i]]
    std::deque<Held> held_;
    size_t window_ = 0;  // files whose write-back runs at once, as the limit of open files allows
    Error open_error_;
};

/// Notes a change of the names or the mode of the directory `dir`, which a flush must make
/// durable (file_ops.h's changes note theirs).
void note_changed(const std::string& dir);

/// How a Flusher puts data on disk (see there).
enum class FlushMode { Ordered, Syncfs, PerFile };
FlushMode flush_mode();

}  // namespace backend
