#pragma once
// The journal on disk: made whole before the first change of a job, grown by appending (each
// append flushed before the changes it names), removed once the job is done or undone.

#include <string>
#include <vector>

#include "base/journal_format.h"

namespace backend {

using base::kept_path;
using base::Op;
using base::ParsedJournal;
using base::Record;
using base::temp_path;

/// Whether a journal is open; its records in `journal`. A text when it cannot be read.
std::string load_journal(bool& present, ParsedJournal& journal);

std::string create_journal(const std::vector<Record>& records);
std::string append_journal(const std::vector<Record>& records);
std::string remove_journal();

}  // namespace backend
