#include "common/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

int open_log_for_append() {
    if (log_path == nullptr) {
        return -1;
    }
    int fd = open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        (void)close(fd);
        return -1;
    }
    return fd;
}

void write_log(const char* format, ...) {
    int fd = open_log_for_append();
    if (fd < 0) {
        return;
    }
    FILE* file = fdopen(fd, "a");
    if (file == nullptr) {
        (void)close(fd);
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

void end_log_line() {
    int fd = open_log_for_append();
    if (fd < 0) {
        return;
    }
    (void)!write(fd, "\n", 1);
    (void)close(fd);
}

namespace {

long utc_offset_seconds = 0;

// Days since 1970-01-01 to a civil date, without the C library's locks.
void civil_from_days(long days, long* year, int* month, int* day) {
    days += 719468;
    long era = (days >= 0 ? days : days - 146096) / 146097;
    long doe = days - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

char* put_number(char* at, long value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + digits;
}

}  // namespace

void prepare_signal_safe_log() {
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) {
        utc_offset_seconds = local.tm_gmtoff;
    }
}

void write_log_signal_safe(const char* message) {
    int fd = open_log_for_append();
    if (fd < 0) {
        return;
    }
    long local = static_cast<long>(time(nullptr)) + utc_offset_seconds;
    long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    long seconds = local - days * 86400;
    long year;
    int month;
    int day;
    civil_from_days(days, &year, &month, &day);

    char stamp[64];
    char* at = put_number(stamp, year, 4);
    *at++ = '-';
    at = put_number(at, month, 2);
    *at++ = '-';
    at = put_number(at, day, 2);
    *at++ = 'T';
    at = put_number(at, seconds / 3600, 2);
    *at++ = ':';
    at = put_number(at, seconds / 60 % 60, 2);
    *at++ = ':';
    at = put_number(at, seconds % 60, 2);
    long offset = utc_offset_seconds < 0 ? -utc_offset_seconds : utc_offset_seconds;
    *at++ = utc_offset_seconds < 0 ? '-' : '+';
    at = put_number(at, offset / 3600, 2);
    at = put_number(at, offset / 60 % 60, 2);
    *at++ = ':';
    *at++ = ' ';
    (void)!write(fd, stamp, static_cast<size_t>(at - stamp));
    (void)!write(fd, message, strlen(message));
    (void)close(fd);
}
