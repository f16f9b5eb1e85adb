#pragma once

// The sizes of the windows that decide how small a terminal may be, in one place.

/// The licence text box is at most this wide; its scroll bar adds two columns.
inline constexpr int kLicenseBoxColumns = 64;
inline constexpr int kScrollBarColumns = 2;

/// A window adds to its grid a margin and a frame column on each side and a shadow column.
inline constexpr int kWindowSideColumns = 1 + 1 + 1 + 1 + 1;

/// Rows a window leaves for its text: header and help line 2, frame, inner margins and shadow
/// 5, the button row with its padding and shadow 6.
inline constexpr int kRowsAroundText = 2 + 5 + 6;

/// The licence window's rows around its text box (its button row is one row taller).
inline constexpr int kRowsAroundLicenseBox = kRowsAroundText + 1;

/// Rows of the welcome text that stay in view; a shorter screen would scroll it further.
inline constexpr int kWelcomeTextRows = 6;

/// The smallest terminal on which every window fits whole: the licence window's width, the
/// welcome window's height between the header and the help line.
inline constexpr int kMinColumns = kLicenseBoxColumns + kScrollBarColumns + kWindowSideColumns;
inline constexpr int kMinRows = kWelcomeTextRows + kRowsAroundText;
static_assert(kMinColumns == 71 && kMinRows == 19);
