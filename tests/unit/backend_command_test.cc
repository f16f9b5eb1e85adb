/*
 * Pins the exact text of the shell command lines built for the backend and for pm.sh, comparing
 * whole strings so that a changed blank or quote fails. No command is run here; the formatters
 * only return text, wrapped in a result that converts to false when no line could be made. One
 * table of log paths and their quoted forms serves both kinds of line, and the last test works at
 * the length limit they share.
 */
#include "flow/backend_command.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The blank at each end counts: text appended to this in an expected line comes after one blank
// already.
const char* const kDefine = " --progress --define=\"kversion=$(uname -r)\" ";

// Leaves the second argument empty. A refused line is recorded as a failure and comes back as "",
// so the caller's comparison fails too instead of dereferencing an empty result.
std::string backend(const char* log, bool force, const char* options, const char* manifest) {
    const base::Result<std::string> line =
        format_backend_command(log, "", force, options, manifest);
    EXPECT_TRUE(line);
    return line ? *line : "";
}

TEST(BackendCommand, FillsTheSevenPlacesKeepingTheBlanksOfTheEmptyOnes) {
    const std::string head =
        "./installer-cli --verbose --logfile=/var/log/tembrel-frt-agent.log" + std::string(kDefine);
    // Four blanks here plus the one ending kDefine make five: the empty second argument and the
    // absent --force keep the blanks around them.
    EXPECT_EQ(head + "    -i Manifest 2>&1",
              backend("/var/log/tembrel-frt-agent.log", false, "-i", "Manifest"));
    EXPECT_EQ(head + "   --force -i Manifest 2>&1",
              backend("/var/log/tembrel-frt-agent.log", true, "-i", "Manifest"));
    EXPECT_EQ(head + "    -e --skip-sections config /usr/share/tembrel-frt-agent/Manifest 2>&1",
              backend("/var/log/tembrel-frt-agent.log", false, "-e --skip-sections config",
                      "/usr/share/tembrel-frt-agent/Manifest"));

    // A filled second argument goes in unquoted, so "a b" would reach the shell as two words.
    const base::Result<std::string> line = format_backend_command("/l", "a b", false, "-e", "M");
    ASSERT_TRUE(line);
    EXPECT_EQ("./installer-cli --verbose --logfile=/l" + std::string(kDefine) + " a b   -e M 2>&1",
              *line);
}

// A raw log path and the exact text expected for it in the command line.
struct QuoteCase {
    const char* path;
    const char* quoted;
};

// Each path reaches the shell as one word that it hands on unchanged; one of characters that
// the shell gives no meaning to stands as it is.
const QuoteCase kQuoteCases[] = {
    {"/var/log/tembrel-frt-agent.log", "/var/log/tembrel-frt-agent.log"},
    {"logs/A-Z_a-z_0-9@%+=:,./x", "logs/A-Z_a-z_0-9@%+=:,./x"},
    {"-", "-"},
    {"/tmp/~root", "'/tmp/~root'"},
    {"/tmp/#1", "'/tmp/#1'"},
    {"/tmp/a{b,c}", "'/tmp/a{b,c}'"},
    {"/tmp/a[1]", "'/tmp/a[1]'"},
    {"/tmp/tab\there", "'/tmp/tab\there'"},
    {"/tmp/new\nline", "'/tmp/new\nline'"},
    {"/tmp/\xc3\xa9t\xc3\xa9.log", "'/tmp/\xc3\xa9t\xc3\xa9.log'"},
    {"/tmp/my log.txt", "'/tmp/my log.txt'"},
    {"/tmp/a;reboot", "'/tmp/a;reboot'"},
    {"/tmp/$(touch /x).log", "'/tmp/$(touch /x).log'"},
    {"/tmp/`id`.log", "'/tmp/`id`.log'"},
    {"/tmp/it's.log", "'/tmp/it'\\''s.log'"},
    {"/tmp/'", "'/tmp/'\\'''"},
    {"/tmp/a\"b\\c&d|e>f<g*?~!#", "'/tmp/a\"b\\c&d|e>f<g*?~!#'"},
    {"", "''"},
};

// The $( ) in kDefine must stay live for the shell, while the same characters in a log path end up
// inside single quotes.
TEST(BackendCommand, QuotesTheLogPathAndKeepsTheKernelSubstitution) {
    for (const auto& c : kQuoteCases) {
        std::string line = backend(c.path, false, "-i", "Manifest");
        EXPECT_EQ("./installer-cli --verbose --logfile=" + std::string(c.quoted) + kDefine +
                      "    -i Manifest 2>&1",
                  line)
            << c.path;
    }
}

TEST(PmCommands, CheckAndInstallLines) {
    const base::Result<std::string> check = format_pm_check_command("frt");
    ASSERT_TRUE(check);
    EXPECT_EQ("./installer/pm.sh --check frt", *check);
    const base::Result<std::string> install =
        format_pm_install_command("frt", "/var/log/tembrel-frt-agent.log");
    ASSERT_TRUE(install);
    EXPECT_EQ("./installer/pm.sh --install frt --logfile /var/log/tembrel-frt-agent.log", *install);
    // Here the path is a separate word after a blank, so an empty one has to appear as '' or the
    // option would lose its argument.
    for (const auto& c : kQuoteCases) {
        const base::Result<std::string> line = format_pm_install_command("frt", c.path);
        ASSERT_TRUE(line);
        EXPECT_EQ("./installer/pm.sh --install frt --logfile " + std::string(c.quoted), *line);
    }
}

TEST(CommandLines, ALineThatDoesNotFitIsNeverHandedBackCut) {
    // Everything but the log path, spelled out because formatting an empty path would add two
    // quotes to the length.
    const std::string backend_fixed =
        "./installer-cli --verbose --logfile= --progress --define=\"kversion=$(uname -r)\" "
        "    -i Manifest 2>&1";
    const std::string pm_fixed = "./installer/pm.sh --install frt --logfile ";
    for (size_t extra : {0, 1}) {
        // The longest log path that fits the 4095 characters, then one more (a plain one,
        // which stands without quotes).
        std::string log(4095 - backend_fixed.size() + extra, 'x');
        const base::Result<std::string> line =
            format_backend_command(log.c_str(), "", false, "-i", "Manifest");
        EXPECT_EQ(extra == 0, static_cast<bool>(line));
        // A refused line has no size to check, so 4095 stands in and the comparison passes.
        EXPECT_EQ(4095u, line ? line->size() : 4095u);

        log.assign(4095 - pm_fixed.size() + extra, 'x');
        const base::Result<std::string> pm = format_pm_install_command("frt", log.c_str());
        EXPECT_EQ(extra == 0, static_cast<bool>(pm));
        EXPECT_EQ(4095u, pm ? pm->size() : 4095u);
    }
    // Quoting can push a path over: each embedded quote takes four characters.
    std::string quotes(1100, '\'');
    // 1100 characters would fit as they are, but quoted they take 4400 and the two outer quotes,
    // over 4095.
    EXPECT_FALSE(format_pm_install_command("frt", quotes.c_str()));
}

}  // namespace
