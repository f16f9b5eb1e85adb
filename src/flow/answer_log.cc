/*
 * Records in the log which answer each question got and who gave it; a choice screen's result
 * passes through unchanged, its source read from the run's screen mode.
 */
#include "flow/answer_log.h"

#include "common/log.h"
#include "common/run_state.h"

AnswerSource screen_or_default() {
    return innewt ? AnswerSource::kUser : AnswerSource::kUnattendedDefault;
}

void log_answer(const char* question, const char* answer, AnswerSource source) {
    const char* who = source == AnswerSource::kUser          ? "given by the user"
                      : source == AnswerSource::kCommandLine ? "given on the command line"
                                                             : "the default of an unattended run";
    write_log("Answer to \"%s\": %s (%s)\n", question, answer, who);
}

// Any nonzero result is logged as "Next", not just 1.
int log_choice(const char* question, int result) {
    log_answer(question, result != 0 ? "Next" : "Cancel", screen_or_default());
    return result;
}
