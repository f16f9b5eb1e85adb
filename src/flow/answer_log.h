#pragma once

/// Who gave an answer: the user on a screen, the command line (--install, --remove), or the
/// default that an unattended run takes.
enum class AnswerSource { kUser, kCommandLine, kUnattendedDefault };

/// The source of a question's answer in this run: the user in screen mode, else the default.
AnswerSource screen_or_default();

/// Logs `Answer to "question": answer (given by ...)`. The texts are log texts, never
/// translated.
void log_answer(const char* question, const char* answer, AnswerSource source);

/// log_answer for a choice screen's result: "Next" (1) or "Cancel" (0), from
/// screen_or_default(). Returns `result`.
int log_choice(const char* question, int result);
