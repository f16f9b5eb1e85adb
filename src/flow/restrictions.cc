#include "flow/restrictions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/bounded_format.h"
#include "common/i18n.h"
#include "common/product.h"
#include "common/run_state.h"
#include "files/file_lookup.h"
#include "flow/host_checks.h"
#include "flow/license_agreement.h"
#include "flow/platform_version.h"
#include "screens/action_list.h"
#include "screens/choice.h"
#include "screens/dialogs.h"
#include "screens/exit.h"

namespace {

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
        default:
            return _(
                "Installation can not be continued.\nThe currently loaded kernel is not "
                "supported by the Tembrel agent.\nReboot into kernel 2.6.18-028stab060.1 or "
                "later and start the installation again.");
    }
}

void check_disk_space_until_enough() {
    char disk_space_message[4096];
    disk_space_message[0] = '\0';
    while (check_disk_space(disk_space_message, sizeof disk_space_message) > 0) {
        if (!innewt) {
            (void)printf("%s\n", disk_space_message);
            insExit(10);
        }
        // Next checks again, after the user has made room.
        if (scrChoise(_("Not enough disk space"), disk_space_message, 1, 0) == 0) {
            insExit(10);
        }
    }
}

}  // namespace

void check_restrictions() {
    if (check_archive_packages(archive_files) == 0) {
        insExit(10);
    }
    if (get_installed()) {
        action = ask_action(unattended_install, unattended_remove);
    } else if (unattended_remove) {
        Error(1, _("%s is not installed"), kProductName);
    }
    if (selectComponents() <= 0) {
        insExit(10);
    }
    // A removal needs none of what an installation needs.
    if (action == ACTION_REMOVE) {
        return;
    }
    if (license_agreement_show() == 0) {
        insExit(10);
    }
    if (check_selinux() &&
        scrChoise(_("SELinux detected"),
                  _("SELinux detected. It can block proper work of this software.\nAs a "
                    "workaround you may disable SELinux or set it in a permissive mode."),
                  1, 0) == 0) {
        insExit(10);
    }
    check_disk_space_until_enough();
    if (int code = check_tkc_version(); code != 0) {
        Error(1, "%s", platform_version_message(code));
    }
    if (check_tknbdmig64() == 1) {
        Error(1, "%s",
              _("Installation can not be continued.\nYou have incompatible 64-bit libtknbdmig "
                "library installed already."));
    }
}

int check_archive_packages(const char* const* files) {
    char message[4096] = "";
    bool found = false;
    for (const char* const* file = files; *file != nullptr; ++file) {
        errno = 0;
        if (check_file(*file) == 0) {
            found = true;
            continue;
        }
        // errno stays 0 when the entry exists but is no regular file.
        const char* reason = errno != 0 ? strerror(errno) : _("Not a regular file");
        if (strlen(message) + strlen(*file) + 50 > 4095) {
            continue;
        }
        char longer[4096];
        (void)format_bounded(longer, sizeof longer, _("%s\nfile '%s': %s"), message, *file, reason);
        copy_bounded(message, sizeof message, longer);
    }
    if (message[0] == '\0') {
        return 1;
    }
    if (!found) {
        Error(1, _("An error occurred when checking archives: %s"), message);
    }
    return scrChoise(_("Warning"), message, 1, 0);
}

int get_installed() {
    FILE* manifest = fopen(kInstalledManifest, "re");
    if (manifest == nullptr) {
        return 0;
    }
    (void)fclose(manifest);
    return 1;
}

installAction ask_action(int install_flag, int remove_flag) {
    const list_s actions[] = {{"Upgrade", 1}, {"Remove", 2}, {nullptr, 0}};
    int choice = 0;
    if (install_flag) {
        choice = 1;
    } else if (remove_flag) {
        choice = 2;
    } else {
        choice = scrSelectAction(_("Upgrade components"), _("Please select action to perform: "),
                                 actions, 0);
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
