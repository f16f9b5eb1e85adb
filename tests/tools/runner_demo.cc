// Test-only program: enters screen mode as the installer does and runs commands through the
// command runner or the progress reader, then reports their results after the screen has
// closed, for the terminal tests and the benchmark.
//
// usage: runner_demo [OPTION...] MODE ARGUMENT...
//   cmd COMMAND...           execCmd3 with capture, no spinner, for each command
//   spinner COMMAND [TEXT]   execCmd3 with capture and the spinner (TEXT as its sentence)
//   progress COMMAND...      exec_with_progress, one part per command, "installing" (or
//                            "upgrading" for two parts); stops at the first failed part
//   naive-spinner SECONDS    status window frames popped with a full refresh each (baseline)
//   bare-read COMMAND        popen and fgets to the end, nothing else (baseline)
// options:
//   --unattended     no screen mode
//   --start FILE     wait until FILE exists (at most 60 s) before entering screen mode
//   --hold FILE      keep the screen until FILE exists (at most 60 s) before closing it
//   --out FILE       where the report goes, written before the hold (default: standard
//                    output, after the screen has closed)
//   --log FILE       the log (default: the installer's)
//   --printk FILE    the kernel printk setting to lower and restore (default: the kernel's)
#include <newt.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/product.h"
#include "common/run_state.h"
#include "exec/command_runner.h"
#include "exec/progress_reader.h"
#include "screens/console_level.h"
#include "screens/progress_windows.h"
#include "screens/screen_mode.h"
#include "screens/spinner.h"
#include "screens/terminal_size.h"

namespace {

double cpu_seconds() {
    struct rusage usage;
    (void)getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void wait_for_file(const char* path) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    struct stat st;
    while (stat(path, &st) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int usage() {
    (void)fprintf(stderr,
                  "usage: runner_demo [--unattended] [--hold FILE] [--out FILE] "
                  "[--log FILE] [--printk FILE] cmd|spinner|progress|naive-spinner "
                  "ARGUMENT...\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    bool screen = true;
    const char* start_file = nullptr;
    const char* hold = nullptr;
    const char* out_path = nullptr;
    log_path = const_cast<char*>(kDefaultLogPath);
    int i = 1;
    for (; i + 1 < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        if (strcmp(argv[i], "--unattended") == 0) {
            screen = false;
        } else if (strcmp(argv[i], "--start") == 0) {
            start_file = argv[++i];
        } else if (strcmp(argv[i], "--hold") == 0) {
            hold = argv[++i];
        } else if (strcmp(argv[i], "--out") == 0) {
            out_path = argv[++i];
        } else if (strcmp(argv[i], "--log") == 0) {
            log_path = argv[++i];
        } else if (strcmp(argv[i], "--printk") == 0) {
            console_levels_path = argv[++i];
        } else {
            return usage();
        }
    }
    if (i + 1 >= argc) {
        return usage();
    }
    const std::string mode = argv[i];
    std::vector<const char*> args(argv + i + 1, argv + argc);

    if (start_file != nullptr) {
        wait_for_file(start_file);
    }
    if (screen) {
        setup_console_level();
        newtInit();
        newtCls();
        watch_terminal_size();
        innewt = 1;
        show_header();
        newtRefresh();  // as the installer's first screen would
    }
    std::string report;
    char* mess = nullptr;
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds();
    if (mode == "cmd") {
        for (const char* cmd : args) {
            report += "result " + std::to_string(execCmd3(cmd, &mess, nullptr, nullptr)) + "\n";
        }
    } else if (mode == "spinner") {
        const char* text = args.size() > 1 ? args[1] : nullptr;
        report += "result " + std::to_string(execCmd3(args[0], &mess, progress_func, text)) + "\n";
    } else if (mode == "progress") {
        // The sinks as the back-end phase picks them.
        progWinData* window = winSimpleProgress(nullptr);
        ScaleProgress scale;
        NoProgressShown no_scale;
        progress.sink = window != nullptr ? static_cast<ProgressSink*>(&scale) : &no_scale;
        progress.num_parts = static_cast<int>(args.size());
        progress.action = args.size() == 2 ? ACTION_UPGRADE : ACTION_INSTALL;
        for (size_t part = 0; part < args.size(); ++part) {
            progress.part = static_cast<int>(part);
            progress.progress = 0;
            int result = exec_with_progress(args[part], &progress);
            report += "result " + std::to_string(result) + "\n";
            report += "progress " + std::to_string(progress.progress) + "\n";
            if (result != 0) {
                break;
            }
        }
        report += std::string("scale ") + (prepScale != nullptr ? "open" : "closed") + "\n";
        progress.sink = nullptr;
        free(window);
    } else if (mode == "naive-spinner") {
        const auto end = start + std::chrono::duration<double>(atof(args[0]));
        static const char* const kCycle[] = {"/", "-", "\\", "|"};
        for (int frame = 0; std::chrono::steady_clock::now() < end; ++frame) {
            winStatus(50, 5, nullptr, "%s %s", "Please wait while downloading is in progress",
                      kCycle[frame % 4]);
            (void)usleep(200000);
            newtPopWindow();
        }
    } else if (mode == "bare-read") {
        FILE* pipe = popen(args[0], "re");
        char line[4096];
        long lines = 0;
        while (pipe != nullptr && fgets(line, sizeof line, pipe) != nullptr) {
            ++lines;
        }
        report += "lines " + std::to_string(lines) + "\n";
        report += "result " + std::to_string(pipe != nullptr ? pclose(pipe) : -1) + "\n";
    } else {
        return usage();
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_start;
    char line[128];
    (void)snprintf(line, sizeof line, "elapsed_ms %.1f\ncpu_ms %.1f\n", elapsed * 1000, cpu * 1000);
    report += line;
    if (mess != nullptr) {
        report += "captured " + std::string(mess) + "\n";
    }
    free(mess);
    bool written = true;
    if (out_path != nullptr) {
        // Written whole under another name first: a reader polling for the file sees all.
        const std::string part = std::string(out_path) + ".part";
        FILE* out = fopen(part.c_str(), "we");
        written = out != nullptr && fputs(report.c_str(), out) >= 0 && fclose(out) == 0 &&
                  rename(part.c_str(), out_path) == 0;
    }
    if (hold != nullptr) {
        wait_for_file(hold);
    }
    if (screen) {
        newtFinished();
        restore_console_level();
    }
    if (out_path == nullptr) {
        (void)fputs(report.c_str(), stdout);
    }
    return written ? 0 : 1;
}
