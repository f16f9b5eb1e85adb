#pragma once
// The back-end's command line.

#include <string>
#include <vector>

#include "backend/error.h"

namespace backend {

enum class Job { None, Install, Remove, Recover, List, Verify, Release, DiskSpace, Drift };

struct Options {
    bool verbose = false;
    bool progress = false;
    bool force = false;
    std::string logfile;               ///< empty: no log
    std::string root;                  ///< --root: the host's root; empty: "/"
    std::vector<std::string> defines;  ///< NAME=VALUE, as given
    std::string skip;                  ///< --skip-sections, comma separated, as given
    Job job = Job::None;
    std::string manifest;
};

/// Reads the command line into `options`; the Error says why it is refused.
Error parse_options(const std::vector<std::string>& args, Options& options);

/// Whether --skip-sections names `section`.
bool section_skipped(const Options& options, const std::string& section);

/// The usage text, two lines.
const char* usage_text();

/// Jobs that change the host take the locks and recover an interrupted job first.
inline bool job_changes_host(Job job) {
    return job == Job::Install || job == Job::Remove || job == Job::Recover;
}

}  // namespace backend
