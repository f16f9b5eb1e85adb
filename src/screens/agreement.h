#pragma once

#include <newt.h>

/// Which pair of buttons the agreement window shows.
enum AGRT_MODE {
    AGRT_LIC = 0,  ///< " Accept " / " Decline "
    AGRT_CEP = 1,  ///< " Agree " / " Disagree "
};

/// Shows the first 65535 bytes of `filename` (up to a zero byte) with an accept and a decline
/// button; the focus starts on accept when `def_butt` is 1. Returns 1 when the accept button
/// ended it (and at once in unattended mode, without reading the file), 0 when the decline
/// button or Escape did; F12 answers nothing.
/// A file that cannot be opened ends the run through Error.
int scrAgreement(const char* title, int def_butt, const char* filename, AGRT_MODE mode);

/// The button row " Accept " / " Decline " right-aligned against `row_width`.
newtGrid licenseButtons(int row_width, newtComponent* accept, newtComponent* exit);

/// The button row " Agree " / " Disagree " right-aligned against `row_width`.
newtGrid cepButtons(int row_width, newtComponent* accept, newtComponent* exit);
