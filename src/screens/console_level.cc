#include "screens/console_level.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/log.h"

int console_levels[4] = {0, 0, 0, 0};
const char* console_levels_path = "/proc/sys/kernel/printk";

namespace {

// Only open/write/close and hand-made digits, so that a signal handler may call it.
void write_levels(const int levels[4]) {
    char text[64];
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
    int fd = open(console_levels_path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    (void)!write(fd, text, len);
    (void)close(fd);
}

}  // namespace

void setup_console_level() {
    int levels[4];
    FILE* file = fopen(console_levels_path, "re");
    bool read_ok = file != nullptr &&
                   fscanf(file, "%d %d %d %d", &levels[0], &levels[1], &levels[2], &levels[3]) == 4;
    if (file != nullptr) {
        (void)fclose(file);
    }
    if (!read_ok) {
        write_log("Failed to setup console printk level.\n");
        return;
    }
    std::copy(levels, levels + 4, console_levels);
    levels[0] = std::max(levels[2], 3);
    write_levels(levels);
}

void restore_console_level() {
    if (console_levels[0] != 0) {
        write_levels(console_levels);
    }
}
