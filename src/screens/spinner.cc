#include "screens/spinner.h"

#include <newt.h>
#include <unistd.h>

#include "common/bounded_format.h"
#include "common/i18n.h"
#include "common/pending_signal.h"
#include "common/run_state.h"
#include "screens/progress_windows.h"

void* progress_func(void* arg) {
    auto* shared = static_cast<progress_func_arg*>(arg);
    if (!innewt) {
        return nullptr;
    }
    static const char kCycle[] = "|/-\\";
    int at = 0;
    // After a fatal signal the terminal is no longer the screen's: nothing more is drawn.
    do {
        if (pending_fatal_signal() != 0) {
            return nullptr;
        }
        at = (at + 1) % 4;
        const char spinner[2] = {kCycle[at], '\0'};
        // Formatted here, in a buffer of the thread's own: the worker must never end the run
        // or draw an error for want of memory.
        char frame[sizeof shared->message + 64];
        (void)format_bounded(frame, sizeof frame, _("%s %s"), shared->message, spinner);
        winStatusText(50, 5, nullptr, frame);
        (void)usleep(200000);
        winStatusStop();
    } while (shared->is_running != 0);
    // The frames are taken down without a refresh; this one clears the last from the screen.
    if (pending_fatal_signal() == 0) {
        newtRefresh();
    }
    return nullptr;
}
