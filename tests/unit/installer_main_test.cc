// The run's one way out: an end of the run in the middle of it comes back to installer_main as
// its status, so that a test runs one end after another in one process.
#include "flow/installer_main.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/run_state.h"
#include "flow/command_line.h"
#include "scratch_dir.h"
#include "screens/dialogs.h"
#include "screens/exit.h"

namespace {

class InstallerMainTest : public ScratchDirTest {
  protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // installer_main makes the tree's top its working directory; the test's own comes back.
        saved_cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_LE(0, saved_cwd_);
        std::filesystem::create_directories(dir_ + "/bin");
    }
    void TearDown() override {
        if (saved_cwd_ >= 0) {
            EXPECT_EQ(0, fchdir(saved_cwd_));
            (void)close(saved_cwd_);
        }
        ScratchDirTest::TearDown();
    }

    // installer_main with `args` after the program's path; its status and standard error.
    int run(std::vector<std::string> args, std::string* err) {
        help = show_version = unattended_install = unattended_remove = unattended = 0;
        check_only = verify_release = force_mode = 0;
        log_path = nullptr;
        result_file = nullptr;
        args.insert(args.begin(), program());
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        testing::internal::CaptureStderr();
        const int status = installer_main(static_cast<int>(args.size()), argv.data());
        *err = testing::internal::GetCapturedStderr();
        return status;
    }

    std::string program() const { return dir_ + "/bin/install"; }

  private:
    int saved_cwd_ = -1;
};

TEST_F(InstallerMainTest, CommandLineEndsReturnTheirStatusOneAfterAnother) {
    const std::string prog = program();
    const std::string usage_start = "Tembrel Ferrant for Containers installer ";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_start;  // what standard error begins with
        bool usage;             // the usage text follows
    };
    const Case cases[] = {
        {{"--bogus"}, 2, prog + ": bad argument --bogus: unknown option\n", true},
        {{"-i", "word"}, 2, prog + ": bad argument word\n", true},
        {{"-i", "-r", "-v"},
         2,
         prog + ": unattended installing and unattended removal cannot be performed "
                "simultaneosly.\n",
         false},
        {{"-v", "-h"}, 0, "Tembrel Ferrant for Containers installation ", false},
        {{"-h"}, 0, usage_start, true},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(c.status, run(c.args, &err)) << c.args[0];
        EXPECT_EQ(0u, err.rfind(c.err_start, 0)) << err;
        EXPECT_EQ(c.usage, err.find(usage_start) != std::string::npos) << err;
        if (c.usage) {
            EXPECT_NE(std::string::npos, err.find("       -v,--version                report "
                                                  "version\n"))
                << err;
        }
    }
}

// The fatal error of an unattended run, and a cancel: what each leaves on standard error and in
// the log, and the status it ends the run with, all seen from inside the one process.
TEST_F(InstallerMainTest, AnEarlyEndIsLoggedAndComesBackAsItsStatus) {
    struct Case {
        const char* name;
        void (*end)();
        int status;
        std::string err;
        std::string records;  // the log's records, without their time stamps
    };
    const Case cases[] = {
        {"Error", [] { Error(1, "%s", "The tree is damaged."); }, 1, "The tree is damaged.\n",
         "Error: The tree is damaged.\nExiting with code 1\n"},
        {"cancel", [] { insExit(10); }, 10, "", "Exiting with code 10\n"},
    };
    innewt = 0;
    result_file = nullptr;
    for (const Case& c : cases) {
        const std::string log = dir_ + "/" + c.name + ".log";
        std::string path = log;
        log_path = path.data();
        testing::internal::CaptureStderr();
        int status = -1;
        try {
            c.end();
        } catch (const RunEnd& end) {
            status = end.status();
        }
        EXPECT_EQ(c.status, status) << c.name;
        EXPECT_EQ(c.err, testing::internal::GetCapturedStderr()) << c.name;
        std::string records;
        const std::string text = read_file(log);
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at + 1);
            records += line.substr(line.find(": ") + 2);
            at = end + 1;
        }
        EXPECT_EQ(c.records, records) << text;
    }
    log_path = nullptr;
}

}  // namespace
