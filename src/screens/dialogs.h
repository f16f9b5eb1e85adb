#pragma once

#include <newt.h>

/// A centred dialog: `label`, the component `co`, `label1` (each optional, null for none) above
/// a button bar of `button0` and optionally `button1`. The focus starts on the second button
/// when `defbutton` is non-zero. Returns 1 when the dialog ended on the second button, else 0.
/// `co` is destroyed with the dialog.
int baseDialog(const char* caption, const char* label, const char* label1, newtComponent co,
               const char* button0, const char* button1, int defbutton);

/// Logs "Error: <message>", shows it (a dialog in screen mode, standard error otherwise) and
/// ends the run through insExit(errCode). Pass ready texts as the value of "%s".
[[noreturn]] void Error(int errCode, const char* text, ...) __attribute__((format(printf, 2, 3)));

/// Asks whether to cancel; 1 when confirmed (" Yes ", F12, Escape), 0 to go back (" No ").
int Cancel();

/// A message box with one button (standard output in unattended mode). Without a title the
/// window is titled "Message".
void show_message2(const char* mess, const char* button, const char* title);
