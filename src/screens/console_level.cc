#include "screens/console_level.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/unique_fd.h"
#include "base/unique_stream.h"
#include "common/log.h"

int console_levels[4] = {0, 0, 0, 0};
const char* console_levels_path = "/proc/sys/kernel/printk";
const char* kept_console_levels_path = "/run/tembrel-frt-agent.console-level";

namespace {

// The four values as "A B C D\n", with hand-made digits so that a signal handler may use it;
// the length of the text.
size_t format_levels(const int levels[4], char text[64]) {
    size_t len = 0;
    for (int i = 0; i < 4; ++i) {
        char digits[12];
        size_t n = 0;
        unsigned value = levels[i] < 0 ? 0U : static_cast<unsigned>(levels[i]);
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < sizeof digits);
        while (n > 0) {
            text[len++] = digits[--n];
        }
        text[len++] = i < 3 ? ' ' : '\n';
    }
    return len;
}

// Only open/write/close, so that a signal handler may call it.
void write_levels(const int levels[4]) {
    char text[64];
    size_t len = format_levels(levels, text);
    const UniqueFd fd(open(console_levels_path, O_WRONLY | O_CLOEXEC));
    if (!fd) {
        return;
    }
    (void)!write(fd.get(), text, len);
}

bool read_levels(const char* path, int levels[4]) {
    const base::UniqueFile file(fopen(path, "re"));
    if (!file) {
        return false;
    }
    return fscanf(file.get(), "%d %d %d %d", &levels[0], &levels[1], &levels[2], &levels[3]) == 4;
}

// Written whole under a temporary name and renamed, so that a kill at any point leaves either
// no file or a complete one.
bool keep_levels(const int levels[4]) {
    const std::string temp = std::string(kept_console_levels_path) + ".new";
    char text[64];
    size_t len = format_levels(levels, text);
    UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) {
        return false;
    }
    bool ok = write(fd.get(), text, len) == static_cast<ssize_t>(len);
    ok = fd.close() == 0 && ok;
    if (!ok || rename(temp.c_str(), kept_console_levels_path) != 0) {
        int saved = errno;
        (void)unlink(temp.c_str());
        errno = saved;
        return false;
    }
    return true;
}

}  // namespace

void setup_console_level() {
    int levels[4];
    if (!read_levels(console_levels_path, levels)) {
        write_log("Failed to setup console printk level.\n");
        return;
    }
    std::copy(levels, levels + 4, console_levels);
    // A first value of 0 counts as nothing saved: nothing is restored, so nothing is kept.
    if (levels[0] != 0 && !keep_levels(levels)) {
        write_log("Cannot keep the console printk level in %s: %s\n", kept_console_levels_path,
                  strerror(errno));
    }
    levels[0] = std::max(levels[2], 3);
    write_levels(levels);
}

void restore_console_level() {
    if (console_levels[0] != 0) {
        write_levels(console_levels);
        (void)unlink(kept_console_levels_path);
    }
}

std::string restore_kept_console_level() {
    int levels[4];
    if (access(kept_console_levels_path, F_OK) != 0) {
        return "";
    }
    std::string record;
    if (read_levels(kept_console_levels_path, levels) && levels[0] != 0) {
        write_levels(levels);
        char text[64];
        record = "Console printk level of an interrupted run restored: " +
                 std::string(text, format_levels(levels, text));
    } else {
        record = std::string("Unreadable console printk level file ") + kept_console_levels_path +
                 " removed.\n";
    }
    (void)unlink(kept_console_levels_path);
    return record;
}
