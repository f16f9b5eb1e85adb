/*
 * Runs the checks one after another; each gives its result through ok, warn or fail, which all end
 * in report. A failure also leaves its message in the two variables shared by this part, where the
 * lowest rank wins, so the reason given at the end does not depend on the order of the checks.
 * run_check drives the sequence, turns those variables into the outcome and ends the run. The
 * signature has to be verified before the rest, because later checks execute programs of the tree
 * itself.
 */
#include "flow/check_mode.h"

#include <cstdio>
#include <string>

#include "base/journal_format.h"
#include "common/bounded_format.h"
#include "common/captured_output.h"
#include "common/i18n.h"
#include "common/log.h"
#include "common/product.h"
#include "common/run_result.h"
#include "common/run_state.h"
#include "exec/command_runner.h"
#include "files/file_lookup.h"
#include "flow/backend_command.h"
#include "flow/backend_run.h"
#include "flow/change_guard.h"
#include "flow/host_checks.h"
#include "flow/license_agreement.h"
#include "flow/package_list.h"
#include "flow/platform_version.h"
#include "flow/release_check.h"
#include "flow/required_packages.h"
#include "flow/restrictions.h"
#include "flow/tree_check.h"
#include "screens/exit.h"

namespace {

// Where an installation or upgrade would meet each refusal: the earliest one found is the
// message that run would end with.
enum Rank {
    // Starts at 1 because 0 in refusal_rank stands for no refusal. fail compares the values, so a
    // new entry has to be put at its place in the order.
    kRankBackEnd = 1,
    kRankNotInstalled,
    kRankLicence,
    kRankDiskSpace,
    kRankPlatform,
    kRankKernel,
    kRankLibrary,
    kRankPackageLine,
    // Apart from kRankBackEnd, though check_back_end uses both: a back-end that is not found
    // counts first, while its overlong line counts just after pm.sh's, the order
    // command_lines_problem follows.
    kRankBackEndLine,
    kRankMedium,
    kRankPackages,
};

// The lowest rank that has failed so far, 0 while nothing has; run_check takes any other value as
// a refusal.
int refusal_rank = 0;
// The message that belongs to refusal_rank. It is kept as fail got it, with its line ends, unlike
// the printed line.
std::string refusal;

// A message on one line: every line end, with the blanks around it, becomes one blank.
std::string one_line(const std::string& text) {
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '\n' || text[at] == '\r') {
            // Blanks copied before the line end was seen are taken back, so "a  \n  b" gives "a
            // b".
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
                line.pop_back();
            }
            // Line ends and blanks are passed over in one go, so empty lines between two texts
            // leave a single blank as well.
            while (at < text.size() &&
                   (text[at] == '\n' || text[at] == '\r' || text[at] == ' ' || text[at] == '\t')) {
                ++at;
            }
            // A line end at the very start or end of the text leaves nothing: "\na\n" gives "a".
            if (!line.empty() && at < text.size()) {
                line += ' ';
            }
            continue;
        }
        line += text[at++];
    }
    return line;
}

void report(const char* status, const char* name, const std::string& detail) {
    // Folded once, before the three uses below, so a message of several lines stays one result in
    // the output, the log and the result file alike.
    const std::string text = one_line(detail);
    (void)printf("%s %s: %s\n", status, name, text.c_str());
    write_log("Check: %s %s: %s\n", status, name, text.c_str());
    note_check({name, status, text});
}

void ok(const char* name, const std::string& detail) {
    report("ok", name, detail);
}

void warn(const char* name, const std::string& detail) {
    report("warn", name, detail);
}

// A check that would refuse the run; `message` is the one the run would end with.
void fail(const char* name, const std::string& message, int rank) {
    report("fail", name, message);
    // Strictly lower, so of two failures with the same rank the first one stays. Disk space (4)
    // followed by a missing licence (3) ends with the licence message, although the licence is
    // checked later.
    if (refusal_rank == 0 || rank < refusal_rank) {
        refusal_rank = rank;
        refusal = message;
    }
}

std::string joined(const std::vector<std::string>& names) {
    // The result is put inside a sentence, so an empty list needs a word of its own.
    if (names.empty()) {
        return _("none");
    }
    std::string text;
    for (const auto& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

void check_back_end(installAction act) {
    bool found = false;
    const std::string problems = archive_problems(archive_files, &found);
    // Only `found` decides here; the text of the problems serves to build the refusal.
    if (!found) {
        fail("back-end", archive_refusal(problems), kRankBackEnd);
        return;
    }
    // Tested only once the back-end is there, so this check gives one result and not two.
    if (!backend_lines_fit(act)) {
        fail("back-end", backend_command_too_long_message(), kRankBackEndLine);
        return;
    }
    ok("back-end", _("installer-cli is there"));
}

// A job of the back-end that its journal shows unfinished, and what the next run does with it.
void check_unfinished_job() {
    const base::PendingJob job = base::pending_job();
    // A journal entry without a description still has to give a readable sentence.
    const std::string what = job.description.empty() ? std::string("?") : job.description;
    switch (job.pending) {
        // Silent, because check_installed has already printed a line of its own. In the other
        // cases a second line named "installed" follows it, as a warning that does not change the
        // exit status.
        case base::Pending::None:
            return;
        case base::Pending::Undo:
            warn("installed", format_string(_("the %s was interrupted before it was done; the next "
                                              "run puts back what it changed"),
                                            what.c_str()));
            return;
        case base::Pending::Finish:
            warn("installed",
                 format_string(
                     _("the %s was interrupted after its commit; the next run finishes it"),
                     what.c_str()));
            return;
        case base::Pending::Upgrade:
            warn("installed", format_string(_("an upgrade is half done (the %s keeps the release "
                                              "before aside); the next run puts that release "
                                              "back first"),
                                            what.c_str()));
            return;
        // For these two the message gives the journal's own detail in place of the job's
        // description.
        case base::Pending::Damaged:
        case base::Pending::Unreadable:
            warn("installed", format_string(_("the back-end's journal cannot be used (%s); the "
                                              "next run changes nothing until someone has looked "
                                              "at it"),
                                            job.detail.c_str()));
            return;
    }
}

// Installed files of this very release that are not as it shipped them (the back-end's
// read-only --drift job); an installation of the same release puts them back.
void check_drift() {
    // Limits only the names in the message; the count covers every entry, and the whole output
    // goes to the log.
    constexpr size_t kShown = 3;
    char cmd[4096];
    (void)format_bounded(cmd, sizeof cmd, "./installer-cli --drift %s 2>&1", kTreeManifest);
    CapturedOutput output;
    // The command sends standard error into the same output, so after a failure `printed` can hold
    // the reason as well.
    const int status = execCmd2(cmd, output.fill());
    const std::string printed = output.text();
    if (status != 0) {
        // Without a newline find gives npos, and substr then takes the whole text.
        const std::string said = printed.substr(0, printed.find('\n'));
        warn("drift", format_string(_("cannot tell whether the installed files are as the release "
                                      "shipped them: %s"),
                                    said.c_str()));
        return;
    }
    std::string shown;
    size_t count = 0;
    for (size_t at = 0; at < printed.size();) {
        size_t end = printed.find('\n', at);
        // A last line without a newline ends at the end of the text; `at` then moves past it and
        // the loop stops.
        end = end == std::string::npos ? printed.size() : end;
        const std::string line = printed.substr(at, end - at);
        at = end + 1;
        // An entry is a word, a blank and a path: "changed /opt/a" is shown as "/opt/a (changed)".
        // Only the first blank divides, so a path may hold blanks itself. A line without a blank
        // is not counted as an entry.
        const size_t blank = line.find(' ');
        if (blank == std::string::npos) {
            continue;
        }
        if (++count <= kShown) {
            shown += (shown.empty() ? "" : ", ") + line.substr(blank + 1) + " (" +
                     line.substr(0, blank) + ")";
        }
    }
    if (count == 0) {
        ok("drift", _("the installed files are as the release shipped them"));
        return;
    }
    // With five entries the message says 5 and shows three of them followed by ", ...".
    if (count > kShown) {
        shown += ", ...";
    }
    write_log("Check: drift: %s", printed.c_str());
    warn("drift", format_string(_("installed files that differ from the release: %zu (%s); "
                                  "installing it again puts them back"),
                                count, shown.c_str()));
}

void check_installed(bool removal) {
    const ManifestRelease& marker = installed_at_start();
    const std::string release =
        marker.release.empty() ? _("an earlier release that names none") : marker.release;
    if (removal) {
        // Without a readable marker there is nothing a removal could work on, whereas an
        // installation simply counts as a first one.
        if (!marker.readable) {
            fail("installed", not_installed_message(), kRankNotInstalled);
        } else {
            ok("installed", format_string(_("%s; a removal would run"), release.c_str()));
        }
    } else if (!marker.readable) {
        ok("installed", _("none; an installation would run"));
    } else {
        ok("installed", format_string(_("%s; an upgrade would run"), release.c_str()));
    }
    check_unfinished_job();
    // The drift job compares with the tree's manifest, which fits the installed files only when
    // both releases have the same name; an empty name proves nothing. With a job still pending the
    // files may be half changed, so differences would say little about the release.
    if (!removal && marker.readable && !marker.release.empty() &&
        marker.release == medium_release() && base::pending_job().pending == base::Pending::None) {
        check_drift();
    }
}

void check_selinux_state() {
    // SELinux leads to a warning at most and so never makes the check refuse the run.
    if (check_selinux()) {
        warn("selinux", selinux_warning_text());
    } else {
        ok("selinux", _("not detected"));
    }
}

void check_disk() {
    // Starts empty because check_disk_space writes to it only when it returns 1, the one result
    // that uses the text.
    char message[4096] = "";
    int result = check_disk_space(message, sizeof message);
    if (result > 0) {
        fail("disk-space", message, kRankDiskSpace);
    } else if (result < 0) {
        warn("disk-space", _("cannot tell; an installation would go on"));
    } else {
        ok("disk-space", _("enough"));
    }
}

void check_platform_and_kernel() {
    bool foreign = false;
    int code = check_tkc_release(&foreign);
    if (code != 0) {
        fail("platform", platform_version_message(code), kRankPlatform);
    } else if (foreign) {
        ok("platform", _("the release file belongs to another distribution; not checked"));
    } else {
        ok("platform", _("the TKC Linux release is supported"));
    }
    // Only a foreign release file skips the kernels. After a failed platform check they are still
    // examined, so both problems are reported in one run; the platform's lower rank keeps its
    // message as the reason.
    if (foreign) {
        ok("kernel", _("not checked on another distribution"));
        return;
    }
    code = check_tkc_kernels();
    if (code != 0) {
        fail("kernel", platform_version_message(code), kRankKernel);
    } else {
        ok("kernel", _("an installed kernel and the running one are supported"));
    }
}

void check_library() {
    if (check_tknbdmig64() == 1) {
        fail("conflicting-library", conflicting_library_message(), kRankLibrary);
    } else {
        ok("conflicting-library", _("not installed"));
    }
}

void check_packages() {
    const base::Result<std::string> cmd = format_pm_check_command(product_codename);
    // The --check line is the one executed below. pm_lines_fit adds the --install line, which this
    // mode never runs but an installation would need.
    if (!cmd || !pm_lines_fit()) {
        fail("packages", pm_command_too_long_message(), kRankPackageLine);
        return;
    }
    CapturedOutput list;
    const int status = execCmd2(cmd->c_str(), list.fill());
    // Both lists of names are taken before prepare_output_message can overwrite the "m " and "o "
    // markers in the same buffer; after it no line would count as marked.
    const std::vector<std::string> mandatory = package_names(list.get(), 'm');
    const std::vector<std::string> optional = package_names(list.get(), 'o');
    // Status 124 is treated as no package manager being found. Nothing could then be installed, so
    // a missing mandatory package refuses the run, while missing optional ones only give a
    // warning. It has to be tested before the general test for a status other than 0.
    if (status == 124) {
        if (check_list_for_mandatory_packages(list.get())) {
            (void)prepare_output_message(list.get());
            fail("packages", format_string(no_package_manager_format(), list.text()),
                 kRankPackages);
            return;
        }
        note_optional_packages_missing(optional);
        warn("packages", format_string(_("no package manager found; these optional packages are "
                                         "missing and would not be installed: %s"),
                                       joined(optional).c_str()));
        return;
    }
    if (status != 0) {
        fail("packages", unidentified_packages_message(), kRankPackages);
        return;
    }
    // Noted even when the list is empty, but not after a status that leaves the list unusable.
    note_optional_packages_missing(optional);
    if (check_list_empty(list.get())) {
        ok("packages", _("nothing is missing"));
        return;
    }
    warn("packages", format_string(_("missing, an installation would install them: mandatory %s; "
                                     "optional %s"),
                                   joined(mandatory).c_str(), joined(optional).c_str()));
}

void check_medium(bool back_end_found, const ReleaseSignature& signature) {
    // The three tests go from the cheapest to the full verification and stop at the first failure,
    // so the medium gets one line only.
    if (std::string missing = licence_missing_message(); !missing.empty()) {
        fail("medium", missing, kRankLicence);
        return;
    }
    // check_back_end has then already failed with rank 1, so this failure adds a line but does not
    // change the reason.
    if (!back_end_found) {
        fail("medium", _("the installation tree cannot be checked without installer-cli"),
             kRankMedium);
        return;
    }
    MediumVerdict verdict = verify_medium();
    if (verdict.status != 0) {
        fail("medium", medium_refusal(verdict), kRankMedium);
        return;
    }
    const std::string found =
        release_signature_summary(signature) + "; " +
        format_string(_("release %s; the Manifest and every file it names are there"),
                      medium_release().c_str());
    // An unsigned tree whose files are all in place gives a warning and still passes. A refused
    // signature does not get this far, since run_check ends before it.
    if (signature.status == ReleaseSignature::kSigned) {
        ok("medium", found);
    } else {
        warn("medium", found);
    }
}

}  // namespace

void run_check() {
    note_action_taken();
    const bool removal = unattended_remove != 0;
    const installAction act = removal                         ? ACTION_REMOVE
                              : installed_at_start().readable ? ACTION_UPGRADE
                                                              : ACTION_INSTALL;
    // A tree that is not as its maker signed it: nothing of it runs, and nothing else counts.
    const ReleaseSignature signature = verify_release_signature(
        ".", trusted_release_key(), {log_path, result_file == nullptr ? "" : result_file});
    if (signature.status == ReleaseSignature::kRefused) {
        fail("medium", signature.reason, kRankMedium);
        note_reason(refusal);
        note_outcome(RunOutcome::kRefused);
        // What follows relies on insExit not returning: check_back_end and the later checks must
        // not be reached with a refused tree.
        insExit(1);
    }
    check_back_end(act);
    check_installed(removal);
    if (!removal) {
        check_selinux_state();
        check_disk();
        check_platform_and_kernel();
        check_library();
        check_packages();
        // Asked again because check_back_end keeps its own answer to itself.
        bool found = false;
        (void)archive_problems(archive_files, &found);
        check_medium(found, signature);
    }
    // Only fail sets the rank, so a run with nothing but warnings goes on to the exit status 0.
    if (refusal_rank != 0) {
        note_reason(refusal);
        note_outcome(RunOutcome::kRefused);
        insExit(1);
    }
    note_outcome(RunOutcome::kChecked);
    insExit(0);
}
