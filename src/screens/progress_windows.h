#pragma once

#include <newt.h>

#include <cstddef>
#include <cstdint>

#include "exec/progress_sink.h"

/// Behind the handle of a simple progress window. The caller releases it with free() alone,
/// so the empty form is destroyed as soon as it has been drawn.
struct progWinData {
    newtComponent form;  ///< null once winSimpleProgress has returned
};

/// The scale window that is open, or null; at most one at a time.
extern newtComponent prepScale;
extern newtComponent prepForm;

/// Unattended: prints `title` (when given) as a line and returns null. Screen mode: draws an
/// empty form and returns a new heap progWinData (released with free by the caller).
progWinData* winSimpleProgress(const char* title);

/// Opens the 50x3 scale window titled `title`, full at `fullValue`.
void prepStart(int64_t fullValue, const char* title);

/// Moves the open scale to `amount` unless it shows that value already (since it opened), at
/// most once a frame (25 a second): a value that comes sooner waits for prepFlush or a later
/// call. A value below 0 shows as 0, one above the full value as full. Nothing when none is
/// open.
void prepShow(int64_t amount);

/// Draws the value that prepShow held back, if any.
void prepFlush();

/// Milliseconds until a value held back is due to be drawn (0 when it is due now), or -1 when
/// none waits.
int prepDueInMs();

/// Closes the scale window; nothing when none is open.
void prepStop();

/// The progress reader's sink in screen mode: the scale window, full at 100 and titled with the
/// phase's action word, from the phase's start to its end. While the reader waits, the screen
/// follows a new terminal size, and keys typed answer nothing (a Ctrl-L draws the screen
/// again).
class ScaleProgress final : public ProgressSink {
  public:
    void phase_started(installAction act) override;
    void progress_moved(int percent) override;
    void output_ended() override;
    void phase_ended() override;
    Watch watch() const override;
    bool heard(size_t which, short revents) override;
    void due() override;
};

/// Opens a centred `width` x `height` window (untitled when `title` is null) showing the
/// formatted text, wrapped, and leaves it open until winStatusStop. Ends the run through Error
/// when the text cannot be formatted for want of memory.
void winStatus(int width, int height, const char* title, const char* text, ...)
    __attribute__((format(printf, 4, 5)));

/// winStatus with a ready text: allocates nothing of its own and never ends the run, so the
/// spinner thread may call it.
void winStatusText(int width, int height, const char* title, const char* message);

/// Closes the status window (the topmost window) without refreshing the screen: the window
/// stays visible until the next refresh.
void winStatusStop();
