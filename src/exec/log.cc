/*
 * Appends dated records to the file at log_path, opening and closing it for each one, so no stream
 * is held between calls.
 */
#include "exec/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "common/run_state.h"

void get_date(char* buf, int len) {
    time_t now = time(nullptr);
    struct tm local;
    if (len <= 0) {
        return;
    }
    buf[0] = '\0';
    if (localtime_r(&now, &local) != nullptr) {
        (void)strftime(buf, static_cast<size_t>(len), "%Y-%m-%dT%T%z", &local);
    }
}

void write_log(const char* format, ...) {
    if (log_path == nullptr) {
        return;
    }
    // Mode "a" puts each write at the file's current end, and "e" keeps the descriptor from
    // passing to programs started by exec.
    FILE* file = fopen(log_path, "ae");
    if (file == nullptr) {
        return;
    }
    char date[64];
    get_date(date, sizeof date);
    (void)fprintf(file, "%s: ", date);
    va_list args;
    va_start(args, format);
    (void)vfprintf(file, format, args);
    va_end(args);
    (void)fflush(file);
    (void)fclose(file);
}
