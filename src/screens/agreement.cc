#include "screens/agreement.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/unique_stream.h"
#include "common/i18n.h"
#include "common/run_state.h"
#include "screens/button_window.h"
#include "screens/choice.h"
#include "screens/dialogs.h"
#include "screens/newt_guards.h"
#include "screens/screen_mode.h"
#include "screens/scrolled_text.h"
#include "screens/window.h"
#include "screens/window_sizes.h"

namespace {

constexpr size_t kLicenseBytes = 65535;
constexpr int kAccept = 0;
constexpr int kDecline = 1;

// The first kLicenseBytes of the file, ended at the first zero byte; what a failing read
// delivered before it failed. Ends the run when the file cannot be opened.
std::vector<char> read_license(const char* filename) {
    const base::UniqueFile file(fopen(filename, "re"));
    if (!file) {
        int open_errno = errno;
        Error(1, _("Could not read %s: %s\n"), filename, strerror(open_errno));
    }
    std::vector<char> lic_txt(kLicenseBytes + 1, '\0');
    size_t got = fread(lic_txt.data(), 1, kLicenseBytes, file.get());
    lic_txt[got] = '\0';
    return lic_txt;
}

}  // namespace

newtGrid licenseButtons(int row_width, newtComponent* accept, newtComponent* exit) {
    return installButtonsWithTxt(row_width, accept, exit, _(" Accept "), _(" Decline "));
}

newtGrid cepButtons(int row_width, newtComponent* accept, newtComponent* exit) {
    return installButtonsWithTxt(row_width, accept, exit, _(" Agree "), _(" Disagree "));
}

int scrAgreement(const char* title, int def_butt, const char* filename, AGRT_MODE mode) {
    if (!innewt) {
        return 1;
    }
    // Read before building anything, so that the error path leaves nothing half built.
    std::vector<char> lic_txt = read_license(filename);
    ScrolledText licence(lic_txt.data(), kLicenseBoxColumns, 0, 0);
    licence.set_tab_stop(ScrolledText::TabStop::always);

    Window window(title, [&](Window& built) {
        newtComponent accept = nullptr;
        newtComponent decline = nullptr;
        newtGrid buttons = mode == AGRT_CEP ? cepButtons(width, &accept, &decline)
                                            : licenseButtons(width, &accept, &decline);
        int cols = 0;
        int rows = 0;
        newtGetScreenSize(&cols, &rows);
        // Below 15 rows keep one row of text, so the window and its buttons still come up.
        newtGridElement type = NEWT_GRID_EMPTY;
        void* box = licence.build_box(std::min(cols, kLicenseBoxColumns),
                                      std::max(rows - kRowsAroundLicenseBox, 1), &type);
        built.scrolled(&licence);
        // The box grows with the screen up to its widest, bar, margins and frame beside it.
        built.need_columns(kLicenseBoxColumns + 2 + 2 + 2);
        built.focusable(accept);
        built.focusable(decline);
        return text_above_buttons(type, box, buttons);
    });
    window.focus(def_butt == 1 ? kAccept : kDecline);
    // Every ending but the decline button accepts: the accept button, F12 and Escape. A
    // decline is final.
    return window.run() == kDecline ? 0 : 1;
}
