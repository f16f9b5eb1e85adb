#pragma once

// The sizes of the windows that decide how small a terminal may be, in one place.

/// The licence text box is at most this wide; its scroll bar adds two columns.
inline constexpr int kLicenseBoxColumns = 64;
inline constexpr int kScrollBarColumns = 2;

/// A window adds to its grid a margin and a frame column on each side and a shadow column.
inline constexpr int kWindowSideColumns = 1 + 1 + 1 + 1 + 1;

/// Rows a window of a text above a padded button row (a choice, the list, the finish screen)
/// leaves around its text: the header and the help line 2, the frame and the shadow 3, the
/// inner margins 2, the button row's padding 1 and its 4 rows, less the one that the buttons'
/// shadow takes of the bottom margin.
inline constexpr int kChoiceRowsAroundText = 2 + 3 + 2 + 1 + 4 - 1;

/// A dialog's button bar keeps the bottom margin: one row more.
inline constexpr int kDialogRowsAroundText = kChoiceRowsAroundText + 1;

/// The licence box is the screen's rows less these (its window needs only the choice window's
/// 11; the other three stay free).
inline constexpr int kRowsAroundLicenseBox = 14;

/// The welcome text's rows, English and German: it shows whole on the smallest terminal.
inline constexpr int kWelcomeTextRows = 8;

/// The smallest terminal on which every window fits whole: the licence window's width, the
/// welcome window's height.
inline constexpr int kMinColumns = kLicenseBoxColumns + kScrollBarColumns + kWindowSideColumns;
inline constexpr int kMinRows = kWelcomeTextRows + kChoiceRowsAroundText;
static_assert(kMinColumns == 71 && kMinRows == 19);

/// The rows that a window leaving `rows_around` rows around its text gives it on this screen;
/// at least 1.
int text_rows_left(int rows_around);
