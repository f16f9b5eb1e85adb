// --recover: only what a changing job does first. A job interrupted before its commit is undone,
// one interrupted after it is finished, and an upgrade left "kept" is undone; then the host is
// looked at: one whole release, or nothing of the product.
#include "backend/file_ops.h"
#include "backend/jobs.h"
#include "backend/paths.h"
#include "backend/report.h"
#include "backend/tree.h"

namespace backend {

int run_recover(JobContext& job) {
    Report& report = job.report;
    if (kind_of(kMarker) == Kind::Absent) {
        report.tell("installed: none");
        return 0;
    }
    Manifest installed;
    const Error unread = load_manifest(kMarker, nullptr, installed, report);
    if (unread) {
        report.error(unread);
    }
    if (unread || installed.has_errors()) {
        report.error(std::string("the installation record ") + kMarker + " cannot be read whole");
        return 1;
    }
    const std::string release = installed.release.value_or("(a release without a name)");
    for (const auto& e : installed.entries) {
        // The administrator may have removed a configuration file; the release is whole without.
        const Kind want = e.is_directory() ? Kind::Dir : Kind::File;
        if (e.section != "config" && kind_of(e.destination) != want) {
            report.error("the installed release " + release + " lacks " + e.destination);
            return 1;
        }
    }
    report.tell("installed: " + release);
    return 0;
}

}  // namespace backend
