#pragma once

#include <string>

#include "files/release_signature.h"

/// What the tree's signed list says, as the medium line of --check begins: "signed by KEY-ID,
/// N files as listed", "unsigned", or the reason of a refusal.
std::string release_signature_summary(const ReleaseSignature& signature);

/// --verify-release: checks the tree's signature and files only (an unsigned tree's files
/// against its own list), prints the medium line ("ok", "warn" or "fail" as --check would) and
/// ends the run with 0 (signed, or unsigned as listed) or 1 (refused). Needs no root, writes no
/// log and runs nothing of the tree.
[[noreturn]] void run_verify_release();
