#pragma once
// The journal on disk: made whole before the first change of a job, grown by appending (each
// append flushed before the changes it names), removed once the job is done or undone.

#include <optional>
#include <string>
#include <vector>

#include "backend/error.h"
#include "base/journal_format.h"

namespace backend {

using base::kept_path;
using base::Op;
using base::ParsedJournal;
using base::Record;
using base::temp_path;

/// The open journal in `journal`, or nothing when no job is open.
Error load_journal(std::optional<ParsedJournal>& journal);

Error create_journal(const std::vector<Record>& records);
/// Appends records[from..].
Error append_journal(const std::vector<Record>& records, size_t from = 0);
Error remove_journal();

}  // namespace backend
