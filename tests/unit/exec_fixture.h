#pragma once
// Shared by the command execution tests: a scratch directory with the log in it, and the run
// state put back after each test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_state.h"
#include "scratch_dir.h"

class ExecTest : public ScratchDirTest {
  protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        log_file_ = dir_ + "/log";
        saved_log_path_ = log_path;
        saved_innewt_ = innewt;
        log_path = log_file_.data();
        innewt = 0;
    }
    void TearDown() override {
        log_path = saved_log_path_;
        innewt = saved_innewt_;
        ScratchDirTest::TearDown();
    }

    std::string log() const { return read_file(log_file_); }
    void clear_log() const { std::ofstream(log_file_, std::ios::trunc).flush(); }

    /// The log's records, each without its timestamp.
    std::vector<std::string> records() const {
        static const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}: )");
        const std::string text = log();
        std::vector<std::pair<size_t, size_t>> stamps;  // where each starts, and its length
        for (auto it = std::sregex_iterator(text.begin(), text.end(), stamp);
             it != std::sregex_iterator(); ++it) {
            stamps.emplace_back(it->position(), it->length());
        }
        std::vector<std::string> out;
        for (size_t i = 0; i < stamps.size(); ++i) {
            size_t from = stamps[i].first + stamps[i].second;
            size_t to = i + 1 < stamps.size() ? stamps[i + 1].first : text.size();
            out.push_back(text.substr(from, to - from));
        }
        return out;
    }

    std::string log_file_;

  private:
    char* saved_log_path_ = nullptr;
    int saved_innewt_ = 0;
};

/// Points a standard descriptor (1 or 2) at a file for its lifetime.
class RedirectFd {
  public:
    RedirectFd(int fd, const std::string& path) : fd_(fd), saved_(dup(fd)) {
        (void)fflush(nullptr);
        int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        (void)dup2(file, fd);
        (void)close(file);
    }
    ~RedirectFd() {
        (void)fflush(nullptr);
        (void)dup2(saved_, fd_);
        (void)close(saved_);
    }
    RedirectFd(const RedirectFd&) = delete;
    RedirectFd& operator=(const RedirectFd&) = delete;

  private:
    int fd_;
    int saved_;
};

/// Leaves exactly one descriptor free for its lifetime: a pipe cannot be made, one file can
/// still be opened.
class OneFreeDescriptor {
  public:
    OneFreeDescriptor() {
        (void)getrlimit(RLIMIT_NOFILE, &saved_);
        struct rlimit low = saved_;
        low.rlim_cur = 64;
        (void)setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
            held_.push_back(fd);
        }
        (void)close(held_.back());
        held_.pop_back();
    }
    ~OneFreeDescriptor() {
        for (int fd : held_) {
            (void)close(fd);
        }
        (void)setrlimit(RLIMIT_NOFILE, &saved_);
    }
    OneFreeDescriptor(const OneFreeDescriptor&) = delete;
    OneFreeDescriptor& operator=(const OneFreeDescriptor&) = delete;

  private:
    struct rlimit saved_;
    std::vector<int> held_;
};
