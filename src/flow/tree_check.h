#pragma once

#include <string>

/// What the back-end's read-only job "installer-cli --verify Manifest" says of the tree's
/// Manifest and the files it names.
struct MediumVerdict {
    int status = -1;      ///< its exit status: 0 good, 1 not; -1 when it did not end normally
    std::string reasons;  ///< its "installer-cli: error: ..." lines, else what it printed
};

/// Runs the back-end's --verify job on the tree's Manifest (it changes nothing).
MediumVerdict verify_medium();

/// The fatal message for a verdict other than 0: the back-end's reasons, at most the first 20.
std::string medium_refusal(const MediumVerdict& verdict);
