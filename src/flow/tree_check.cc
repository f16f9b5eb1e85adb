/*
 * Has the back-end check the tree and turns its output into a message for the user. verify_medium
 * captures the output and keeps the error lines, and medium_refusal shortens them and picks the
 * wording by exit status. The command is a relative path, so the working directory must be the
 * tree's top.
 */
#include "flow/tree_check.h"

#include <cstring>

#include "base/error_line.h"
#include "common/bounded_format.h"
#include "common/captured_output.h"
#include "common/i18n.h"
#include "common/product.h"
#include "exec/command_runner.h"

namespace {

constexpr size_t kShownReasons = 20;

// The lines of `text` that begin with `prefix`, each with its line end.
std::string lines_with_prefix(const std::string& text, const char* prefix) {
    std::string found;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, strlen(prefix), prefix) == 0) {
            found += text.substr(start, end - start);
            // A last line without a line end is given one, so that each line found counts as one
            // in first_lines.
            if (found.back() != '\n') {
                found += '\n';
            }
        }
        start = end;
    }
    return found;
}

// At most `limit` lines of `text`, and how many more there were.
std::string first_lines(const std::string& text, size_t limit) {
    // `at` moves past one line end per round. For "a\nb\nc\n" and limit 2 it stops at 4, one line
    // end is left, and the result is the first two lines and "... and 1 more".
    size_t at = 0;
    for (size_t n = 0; n < limit; ++n) {
        at = text.find('\n', at);
        if (at == std::string::npos) {
            return text;
        }
        ++at;
    }
    if (at >= text.size()) {
        return text;
    }
    size_t more = 0;
    for (size_t i = at; i < text.size(); ++i) {
        more += text[i] == '\n' ? 1 : 0;
    }
    return text.substr(0, at) + format_string(_("... and %zu more (the log has them all)\n"), more);
}

}  // namespace

MediumVerdict verify_medium() {
    char cmd[4096];
    (void)format_bounded(cmd, sizeof cmd, "./installer-cli --verify %s 2>&1", kTreeManifest);
    CapturedOutput output;
    MediumVerdict verdict;
    verdict.status = execCmd2(cmd, output.fill());
    const std::string printed = output.text();
    verdict.reasons = lines_with_prefix(printed, base::kBackendErrorPrefix);
    // Without a line of the expected form, such as when the shell could not start the program, all
    // the output serves as the reason.
    if (verdict.reasons.empty()) {
        verdict.reasons = printed;
    }
    return verdict;
}

std::string medium_refusal(const MediumVerdict& verdict) {
    std::string reasons = first_lines(verdict.reasons, kShownReasons);
    while (!reasons.empty() && reasons.back() == '\n') {
        reasons.pop_back();
    }
    // Only status 1 is a verdict on the tree; any other, -1 included, means that the check itself
    // did not work.
    if (verdict.status == 1) {
        return format_string(_("The installation tree is incomplete or damaged, so nothing has "
                               "been changed. Unpack the release again and start the installation "
                               "again.\n%s"),
                             reasons.c_str());
    }
    return format_string(_("The installation program could not check the installation tree, so "
                           "nothing has been changed.\n%s"),
                         reasons.c_str());
}
