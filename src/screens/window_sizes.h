#pragma once

// The sizes of the windows, and where newt puts them, in one place.

/// The licence text box is at most this wide; its scroll bar takes two columns more.
inline constexpr int kLicenseBoxColumns = 64;

/// The licence box is the screen's rows less these.
inline constexpr int kRowsAroundLicenseBox = 14;

/// Rows inside the frame of a window of a text above a padded button row (a choice, the list,
/// the finish screen) around its text: the margins 2, the button row's padding 1 and its 4 rows,
/// less the one that the buttons' shadow takes of the bottom margin.
inline constexpr int kChoiceRowsAroundText = 2 + 1 + 4 - 1;

/// A dialog's button bar keeps the bottom margin: one row more.
inline constexpr int kDialogRowsAroundText = kChoiceRowsAroundText + 1;

/// Whether a window `width` x `height` inside its frame, centred as newt centres it, stands
/// on this screen with its frame.
bool window_fits(int width, int height);

/// The fewest rows on which a window `height` rows inside its frame fits.
int rows_to_fit(int height);

/// How the builds of a window cut its texts.
enum class Paging {
    to_fit,           ///< to what still fits on the screen as newt centres the window
    keep_root_lines,  ///< a text that is paged leaves the header, the help line and the shadow
    off,              ///< not at all: the window as newt builds it, fitting or not
};
void set_paging(Paging how);

/// The rows that a window with `rows_around` rows inside its frame besides its text can give the
/// text on this screen, as set_paging says; at least 1.
int text_rows_left(int rows_around);
