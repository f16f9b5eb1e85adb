// The progress reader and the command runner against bare loops that make the same system
// calls and nothing else, in the same run; each benchmark reports the ratio of the two.
//
// usage: exec_bench --data=DIR [benchmark options]
//   DIR receives the input files (made when missing): rising.txt, 10^7 progress lines of 40
//   bytes whose percentage rises once from 0 to 100, and bulk-N.txt, N MB of text.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/run_state.h"
#include "exec/command_runner.h"
#include "exec/progress_reader.h"

namespace {

constexpr long kLines = 10'000'000;
std::string data_dir;
std::string log_file;

std::string rising_file() {
    return data_dir + "/rising.txt";
}

std::string bulk_file(long mb) {
    return data_dir + "/bulk-" + std::to_string(mb) + ".txt";
}

bool exists(const std::string& path) {
    return access(path.c_str(), R_OK) == 0;
}

void make_data() {
    if (!exists(rising_file())) {
        FILE* out = fopen(rising_file().c_str(), "we");
        for (long i = 0; out != nullptr && i < kLines; ++i) {
            (void)fprintf(out, "[%3ld%%] Installing package files, step 1\n", i * 101 / kLines);
        }
        if (out == nullptr || fclose(out) != 0) {
            (void)fprintf(stderr, "cannot write %s\n", rising_file().c_str());
            exit(1);
        }
    }
    for (long mb : {25L, 50L, 100L}) {
        if (exists(bulk_file(mb))) {
            continue;
        }
        FILE* out = fopen(bulk_file(mb).c_str(), "we");
        const char line[] = "Unpacking package-file-0001.rpm into the host's tree ......\n";
        static_assert(sizeof line - 1 == 60);
        const long bytes = mb * 1'000'000;
        for (long n = 0; out != nullptr && n < bytes; n += 60) {
            (void)fwrite(line, 1, static_cast<size_t>(std::min(60L, bytes - n)), out);
        }
        if (out == nullptr || fclose(out) != 0) {
            (void)fprintf(stderr, "cannot write %s\n", bulk_file(mb).c_str());
            exit(1);
        }
    }
}

double seconds_of(auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void clear_log() {
    (void)truncate(log_file.c_str(), 0);
}

// The reader's system calls and nothing else: popen, fgets to the end, pclose.
void bare_fgets(const char* cmd) {
    FILE* pipe = popen(cmd, "re");
    char line[4096];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        benchmark::DoNotOptimize(line[0]);
    }
    (void)pclose(pipe);
}

// The same with sscanf "%i" on columns 2-4 of each progress line, for reference.
void fgets_sscanf(const char* cmd) {
    FILE* pipe = popen(cmd, "re");
    char line[4096];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        if (line[0] == '[') {
            char field[4] = {line[1], line[2], line[3], '\0'};
            int value = 0;
            (void)sscanf(field, "%i", &value);
            benchmark::DoNotOptimize(value);
        }
    }
    (void)pclose(pipe);
}

// The runner's system calls and nothing else: popen, fread of 4095 bytes, one realloc and one
// open/append/close of the log per chunk, pclose.
void bare_capture(const char* cmd) {
    FILE* pipe = popen(cmd, "re");
    char chunk[4096];
    char* mess = nullptr;
    size_t collected = 0;
    size_t len;
    while ((len = fread(chunk, 1, 4095, pipe)) > 0) {
        mess = static_cast<char*>(realloc(mess, collected + len + 1));
        memcpy(mess + collected, chunk, len);
        collected += len;
        mess[collected] = '\0';
        int fd = open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        (void)!write(fd, chunk, len);
        (void)close(fd);
    }
    (void)pclose(pipe);
    free(mess);
}

void capture(const char* cmd) {
    char* mess = nullptr;
    (void)execCmd2(cmd, &mess);
    free(mess);
}

void BM_ProgressReader(benchmark::State& state) {
    const std::string cmd = "cat " + rising_file();
    double bare = 0;
    double sscanf_loop = 0;
    double reader = 0;
    for (auto _ : state) {
        bare += seconds_of([&] { bare_fgets(cmd.c_str()); });
        sscanf_loop += seconds_of([&] { fgets_sscanf(cmd.c_str()); });
        progress_data record = {};
        record.num_parts = 1;
        double t = seconds_of([&] { (void)exec_with_progress(cmd.c_str(), &record); });
        reader += t;
        state.SetIterationTime(t);
        clear_log();
    }
    state.counters["lines_per_s"] = static_cast<double>(kLines) * state.iterations() / reader;
    state.counters["ratio_to_bare"] = bare / reader;  // goal: >= 0.6
    state.counters["sscanf_ratio"] = bare / sscanf_loop;
}
BENCHMARK(BM_ProgressReader)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_CommandRunner(benchmark::State& state) {
    const std::string cmd = "cat " + bulk_file(state.range(0));
    double bare = 0;
    double runner = 0;
    for (auto _ : state) {
        bare += seconds_of([&] { bare_capture(cmd.c_str()); });
        clear_log();
        double t = seconds_of([&] { capture(cmd.c_str()); });
        clear_log();
        runner += t;
        state.SetIterationTime(t);
    }
    const double bytes = static_cast<double>(state.range(0)) * 1e6 * state.iterations();
    state.counters["ns_per_byte"] = runner / bytes * 1e9;
    state.counters["ratio_to_bare"] = bare / runner;  // goal: >= 0.8 at 100 MB
}
BENCHMARK(BM_CommandRunner)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->Arg(25)
    ->Arg(50)
    ->Arg(100);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--data=", 7) == 0) {
            data_dir = argv[i] + 7;
            for (int j = i; j + 1 < argc; ++j) {
                argv[j] = argv[j + 1];
            }
            --argc;
            break;
        }
    }
    if (data_dir.empty()) {
        (void)fprintf(stderr, "usage: exec_bench --data=DIR [benchmark options]\n");
        return 64;
    }
    make_data();
    log_file = data_dir + "/bench.log";
    log_path = log_file.data();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    (void)unlink(log_file.c_str());
    return 0;
}
