/*
 * Takes the run through its conditions one after another, and each either lets it pass or ends it.
 * A cancel or refusal by the user leaves through insExit(10), while a condition that cannot be met
 * ends in Error with status 1. The shared `action` is settled early because a removal returns
 * before the licence, SELinux, disk space and platform checks. The message texts have functions of
 * their own, apart from the checks that use them.
 */
#include "flow/restrictions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/unique_stream.h"
#include "common/bounded_format.h"
#include "common/i18n.h"
#include "common/product.h"
#include "common/run_result.h"
#include "common/run_state.h"
#include "files/file_lookup.h"
#include "flow/answer_log.h"
#include "flow/host_checks.h"
#include "flow/license_agreement.h"
#include "flow/platform_version.h"
#include "screens/action_list.h"
#include "screens/choice.h"
#include "screens/dialogs.h"
#include "screens/exit.h"

// The fatal message for each code of check_tkc_version but 0.
const char* platform_version_message(int code) {
    switch (code) {
        case 1:
            return _(
                "Installation can not be continued.\nThere is no Tembrel Kestrane Containers "
                "installed on the system.");
        case 2:
            return _(
                "Installation can not be continued.\nThe currently installed TKC verion is "
                "not supported by the Tembrel agent.\nPlease update TKC Linux to the version "
                "4.0.0-464 or later,\nwith TKC Linux kernel version 2.6.18-028stab060.1 or "
                "later,\nand start the installation again.");
        case 3:
            return _(
                "Installation can not be continued.\nThe currently installed kernels are not "
                "supported by the Tembrel agent.\nPlease update TKC Linux kernel (tkkernel) to "
                "the version 2.6.18-028stab060.1 or later,\nreboot into it and start the "
                "installation again.");
        // Every code without a case of its own gets this text, 0 included, so callers must test
        // for 0 first.
        default:
            return _(
                "Installation can not be continued.\nThe currently loaded kernel is not "
                "supported by the Tembrel agent.\nReboot into kernel 2.6.18-028stab060.1 or "
                "later and start the installation again.");
    }
}

namespace {

// The reason and the outcome are recorded first because insExit does not come back.
[[noreturn]] void not_enough_space(const char* message) {
    note_reason(message);
    note_outcome(RunOutcome::kNotEnoughSpace);
    insExit(10);
}

void check_disk_space_until_enough() {
    char disk_space_message[4096];
    disk_space_message[0] = '\0';
    while (check_disk_space(disk_space_message, sizeof disk_space_message) > 0) {
        // Without windows the first shortage is final: the text is printed and the run ends, so
        // the check is not repeated with nobody there to make room.
        if (!innewt) {
            (void)printf("%s\n", disk_space_message);
            not_enough_space(disk_space_message);
        }
        // Next checks again, after the user has made room.
        if (log_choice("not enough disk space",
                       scrChoise(_("Not enough disk space"), disk_space_message, 1, 0)) == 0) {
            not_enough_space(disk_space_message);
        }
    }
}

}  // namespace

void check_restrictions() {
    if (check_archive_packages(archive_files) == 0) {
        insExit(10);
    }
    // With no manifest and no removal asked for, neither branch runs and `action` keeps the value
    // it already had.
    if (get_installed()) {
        action = ask_action(unattended_install, unattended_remove);
    } else if (unattended_remove) {
        Error(1, "%s", not_installed_message().c_str());
    }
    if (selectComponents() <= 0) {
        insExit(10);
    }
    // A removal needs none of what an installation needs.
    if (action == ACTION_REMOVE) {
        return;
    }
    const int accepted = license_agreement_show();
    // Logged before the answer is tested, so a refusal reaches the log as well.
    log_answer("licence agreement", accepted ? "Accept" : "Decline", screen_or_default());
    if (accepted == 0) {
        note_outcome(RunOutcome::kDeclined);
        insExit(10);
    }
    // The question is put only when check_selinux reports something; otherwise the second operand
    // is not evaluated and nothing is logged.
    if (check_selinux() &&
        log_choice("SELinux detected",
                   scrChoise(_("SELinux detected"), selinux_warning_text(), 1, 0)) == 0) {
        insExit(10);
    }
    check_disk_space_until_enough();
    if (int code = check_tkc_version(); code != 0) {
        Error(1, "%s", platform_version_message(code));
    }
    // Only the result 1 counts as a conflict; any other lets the run go on.
    if (check_tknbdmig64() == 1) {
        Error(1, "%s", conflicting_library_message());
    }
}

const char* selinux_warning_text() {
    return _(
        "SELinux detected. It can block proper work of this software.\nAs a workaround you may "
        "disable SELinux or set it in a permissive mode.");
}

const char* conflicting_library_message() {
    return _(
        "Installation can not be continued.\nYou have incompatible 64-bit libtknbdmig library "
        "installed already.");
}

std::string not_installed_message() {
    return format_string(_("%s is not installed"), kProductName);
}

// Gathers one piece for each file that check_file rejects. With "a" missing and "b" present the
// result is a line feed and "file 'a': No such file or directory", and *found is true.
std::string archive_problems(const char* const* files, bool* found) {
    char message[4096] = "";
    *found = false;
    for (const char* const* file = files; *file != nullptr; ++file) {
        // Cleared for each file, or the error of an earlier one could be given as this one's
        // reason.
        errno = 0;
        if (check_file(*file) == 0) {
            *found = true;
            continue;
        }
        // errno stays 0 when the entry exists but is no regular file.
        const char* reason = errno != 0 ? strerror(errno) : _("Not a regular file");
        // A piece is left out when the two lengths plus 50 exceed 4095: with 4000 bytes gathered,
        // a 60-byte name makes 4110 and is skipped, while a 40-byte one makes 4090 and is added.
        // The loop goes on so that a later file can still set *found.
        if (strlen(message) + strlen(*file) + 50 > 4095) {
            continue;
        }
        // The text so far is itself an argument of the longer one, so the new text is built in a
        // second buffer and copied back.
        char longer[4096];
        (void)format_bounded(longer, sizeof longer, _("%s\nfile '%s': %s"), message, *file, reason);
        copy_bounded(message, sizeof message, longer);
    }
    return message;
}

std::string archive_refusal(const std::string& problems) {
    return format_string(_("An error occurred when checking archives: %s"), problems.c_str());
}

// Three results: nothing missing gives 1 (also for an empty list), everything missing ends the
// run, and a partial set leaves the decision to the user, whose answer is returned.
int check_archive_packages(const char* const* files) {
    bool found = false;
    const std::string message = archive_problems(files, &found);
    if (message.empty()) {
        return 1;
    }
    if (!found) {
        Error(1, "%s", archive_refusal(message).c_str());
    }
    return log_choice("missing files", scrChoise(_("Warning"), message.c_str(), 1, 0));
}

int get_installed() {
    // A manifest that exists but cannot be opened counts as not installed. The "e" makes the
    // descriptor close-on-exec, and UniqueFile closes it on return.
    const base::UniqueFile manifest(fopen(kInstalledManifest, "re"));
    return manifest ? 1 : 0;
}

installAction ask_action(int install_flag, int remove_flag) {
    // scrSelectAction returns the number beside the chosen name, not its index, so 1 and 2 must
    // agree with the values set and tested below. The null name ends the list for its counting
    // loop.
    const list_s actions[] = {{"Upgrade", 1}, {"Remove", 2}, {nullptr, 0}};
    int choice = 0;
    // The install flag is tested first and wins when both flags are set.
    if (install_flag) {
        choice = 1;
        log_answer("action", "Upgrade", AnswerSource::kCommandLine);
    } else if (remove_flag) {
        choice = 2;
        log_answer("action", "Remove", AnswerSource::kCommandLine);
    } else {
        choice = scrSelectAction(_("Upgrade components"), _("Please select action to perform: "),
                                 actions, 0);
        log_answer("action",
                   choice == 2  ? "Remove"
                   : choice > 0 ? "Upgrade"
                                : "Cancel",
                   AnswerSource::kUser);
        // A confirmed cancel comes back as -1. Without windows scrSelectAction gives 1, which
        // means Upgrade.
        if (choice <= 0) {
            insExit(10);
        }
    }
    return choice == 2 ? ACTION_REMOVE : ACTION_UPGRADE;
}

int selectComponents() {
    components[0] = '\0';
    return 1;
}
