#pragma once

#include <cstddef>

/// The longest line that fgets hands over from a 4096-byte buffer; longer lines come in pieces.
inline constexpr size_t kMaxLine = 4095;

/// The length of the next line in the `avail` bytes at `data`, as fgets with a 4096-byte buffer
/// would deliver it: through the first newline, at most kMaxLine characters, and at the end of
/// the output (`at_end`) whatever is left. 0 when more data must be read first, or none is left.
size_t next_line_length(const char* data, size_t avail, bool at_end);

/// The percentage in columns 2-4 of the progress line ('[' in column 1) of `len` characters at
/// `line`: those three characters alone (fewer when the line ends sooner) read exactly as C's
/// "%i" reads them, 0 when nothing parses. Leading white space, an optional sign, then decimal,
/// octal after a leading 0 or hexadecimal after 0x, up to the first character that does not fit:
/// "007" is 7, "010" is 8, "0x9" is 9, "-20" is -20, letters are 0.
int progress_line_percent(const char* line, size_t len);

/// The phase's overall percentage for `percent` of run `part` (from 0) of `num_parts` runs:
/// (part * 100 + percent) / num_parts truncated toward zero when num_parts > 1, otherwise
/// `percent`; not clamped.
int overall_progress(int percent, int part, int num_parts);
