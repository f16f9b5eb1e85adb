// The message catalogue bound from the tree's resources/: a made-up language (tests/e2e/data/
// xx.po) translates the usage text and the screens, never the log.
#include <gtest/gtest.h>

#include "e2e/medium_fixtures.h"

namespace {

using sandbox::Sandbox;
using sandbox::Screen;

const std::string kCatalogueSource = std::string(SANDBOX_DIR) + "/../e2e/data/xx.po";

class CatalogueTest : public sandbox::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (system("command -v msgfmt >/dev/null") != 0) {
            GTEST_SKIP() << "needs msgfmt (gettext)";
        }
        // gettext takes LANGUAGE only in a locale other than "C"; C.UTF-8 is always there on
        // glibc 2.35 and later.
        if (system("LC_ALL=C.UTF-8 locale charmap 2>/dev/null | grep -qx UTF-8") != 0) {
            GTEST_SKIP() << "needs the C.UTF-8 locale";
        }
        box_ = std::make_unique<Sandbox>();
        const std::string dir = box_->tree() + "/resources/xx/LC_MESSAGES";
        ASSERT_EQ(0, system(("mkdir -p " + shell_quote(dir) + " && msgfmt --check -o " +
                             shell_quote(dir + "/install.mo") + " " + shell_quote(kCatalogueSource))
                                .c_str()));
        options_.env = {{"LANGUAGE", "xx"}, {"LC_ALL", "C.UTF-8"}, {"LANG", "C.UTF-8"}};
    }
    std::unique_ptr<Sandbox> box_;
    sandbox::RunOptions options_;
};

TEST_F(CatalogueTest, UsageAndScreensAreTranslatedAndTheLogIsNot) {
    auto result = box_->run({"--help"}, options_);
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(medium::in_order(
        result.err, {"Tembrel Ferrant for Containers ïnstaller 6.9.23869.1147245 (xx)\n",
                     "Ûsage: install [OPTIÖN]\n",
                     // no translation: the English text
                     "       -r,--remove                 automatic (unattended) removal \n",
                     "       -h,--help                   shöw this help text\n"}));

    // The same tree without the language asked for speaks English.
    sandbox::RunOptions english = options_;
    english.env.erase("LANGUAGE");
    result = box_->run({"--help"}, english);
    EXPECT_TRUE(medium::contains(result.err, "Usage: install [OPTION]\n")) << result.err;

    box_->supported_host();
    Screen screen(*box_, {}, 80, 24, options_);
    ASSERT_TRUE(screen.wait_for("Installer of Tembrel Ferrant for Containers (xx)"))
        << screen.capture();
    const std::string shot = screen.capture();
    EXPECT_TRUE(medium::contains(shot, "Greetings from the Tembrel Ferrant for Containers"))
        << shot;
    EXPECT_TRUE(medium::contains(shot, "Onward >")) << shot;
    EXPECT_FALSE(medium::contains(shot, "Welcome to")) << shot;
    screen.keys({"Tab", "Enter"});  // Cancel
    ASSERT_TRUE(screen.wait_for("Are you sure you want to cancel?")) << screen.capture();
    screen.keys({"Tab", "Enter"});  // " Yes "
    EXPECT_EQ(10, screen.wait_exit());

    const std::string log = box_->log();
    EXPECT_TRUE(medium::in_order(
        log, {"\n\nTembrel Ferrant for Containers 6.9.23869.1147245 Installer started.\n",
              ": Exiting with code 10\n"}));
    EXPECT_FALSE(medium::contains(log, "XX")) << log;
}

}  // namespace
