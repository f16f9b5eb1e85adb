#include "screens/typed_keys.h"

#include <fcntl.h>
#include <slang.h>
#include <unistd.h>

namespace {

// Enough for anything typed or pasted between two windows; a terminal that keeps sending
// cannot hold the caller here.
constexpr int kMostKeysTaken = 4096;

// A pipe nobody writes to: with it in place of the terminal, newt finds no key pending.
int never_ready_fd() {
    static const int fd = [] {
        int ends[2];
        return pipe2(ends, O_CLOEXEC) == 0 ? ends[0] : -1;  // the writing end stays open
    }();
    return fd;
}

}  // namespace

void discard_typed_keys() {
    bool redraw = false;
    for (int taken = 0; taken < kMostKeysTaken && SLang_input_pending(0) > 0; ++taken) {
        unsigned int key = SLang_getkey();
        if (key == SLANG_GETKEY_ERROR) {
            break;  // the terminal is gone
        }
        redraw = redraw || key == '\f';
    }
    if (redraw) {
        SLsmg_touch_lines(0, static_cast<unsigned int>(SLtt_Screen_Rows));
    }
}

int typed_keys_fd() {
    return SLang_TT_Read_FD;
}

HiddenKeys::HiddenKeys() : keys_fd_(SLang_TT_Read_FD) {
    discard_typed_keys();
    if (never_ready_fd() >= 0) {
        SLang_TT_Read_FD = never_ready_fd();
    }
}

HiddenKeys::~HiddenKeys() {
    SLang_TT_Read_FD = keys_fd_;
}
