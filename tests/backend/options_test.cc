// The back-end's command line: what it accepts and what it refuses.
#include "backend/options.h"

#include <gtest/gtest.h>

namespace {

using backend::Job;

// The options read, and why they are refused ("" when they are not).
struct Parsed {
    backend::Options options;
    std::string error;
};
// Starts from fresh options on each call, so nothing carries over from one command line to the
// next. The qualified call inside reaches the back-end's own function, which fills the options
// through its second argument.
Parsed parse_options(const std::vector<std::string>& args) {
    Parsed p;
    p.error = backend::parse_options(args, p.options).why();
    return p;
}

TEST(Options, TheInstallersCommandLinesAreUnderstood) {
    auto p = parse_options({"--verbose", "--logfile=/var/log/x.log", "--progress",
                            "--define=kversion=2.6.18-028stab060.1", "--force", "-i", "Manifest"});
    ASSERT_EQ("", p.error);
    EXPECT_TRUE(p.options.verbose && p.options.progress && p.options.force);
    EXPECT_EQ("/var/log/x.log", p.options.logfile);
    // Only the first = parts the option from its value; the value keeps the second one and is
    // stored whole.
    EXPECT_EQ(std::vector<std::string>{"kversion=2.6.18-028stab060.1"}, p.options.defines);
    EXPECT_EQ(Job::Install, p.options.job);
    EXPECT_EQ("Manifest", p.options.manifest);

    // Here the value is a word of its own, and the manifest stands apart from -e, with another
    // option between them.
    p = parse_options({"-e", "--skip-sections", "config,docs", "/m"});
    ASSERT_EQ("", p.error);
    EXPECT_EQ(Job::Remove, p.options.job);
    EXPECT_TRUE(backend::section_skipped(p.options, "config"));
    EXPECT_TRUE(backend::section_skipped(p.options, "docs"));
    // Names are compared whole: conf is the beginning of config but was not asked for.
    EXPECT_FALSE(backend::section_skipped(p.options, "conf"));

    // These jobs are chosen by a long option alone, and each takes a manifest as -i and -e do.
    for (const auto& [word, job] :
         std::vector<std::pair<std::string, Job>>{{"--list", Job::List},
                                                  {"--verify", Job::Verify},
                                                  {"--release", Job::Release},
                                                  {"--disk-space", Job::DiskSpace},
                                                  {"--drift", Job::Drift}}) {
        p = parse_options({word, "M"});
        EXPECT_EQ("", p.error) << word;
        EXPECT_EQ(job, p.options.job) << word;
    }
    // An empty value is kept as an empty log file name, unlike the empty --root, which is refused
    // below.
    EXPECT_EQ("", parse_options({"--logfile=", "-i", "M"}).options.logfile);

    // Recovery is the job that runs without a manifest; giving one is an error in the cases below.
    p = parse_options({"--root=/img", "--recover"});
    ASSERT_EQ("", p.error);
    EXPECT_EQ(Job::Recover, p.options.job);
    EXPECT_EQ("/img", p.options.root);
    // The value may follow after = or as the next word, with the same result.
    EXPECT_EQ("/img", parse_options({"--root", "/img", "-i", "M"}).options.root);
}

TEST(Options, BadCommandLinesAreRefused) {
    // The help text comes back the same way as an error, so --help is among the refused lines. In
    // --define=1a=b the = is there, and it is the name starting with a digit that is refused.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "one of -i, -e and --list is needed"},
        {{"-i"}, "no manifest given"},
        {{"-i", "M", "-e"}, "only one of"},
        {{"-i", "M", "N"}, "more than one manifest given: M, N"},
        {{"--skip-sections=config", "-i", "M"}, "--skip-sections goes with -e only"},
        {{"--define=novalue", "-i", "M"}, "--define needs NAME=VALUE, not novalue"},
        {{"--define=1a=b", "-i", "M"}, "--define needs NAME=VALUE"},
        {{"--bogus", "-i", "M"}, "unknown option --bogus"},
        {{"-i", "M", "--logfile"}, "--logfile needs a value"},
        {{"--help"}, "installs and removes the files of a manifest"},
        {{"--recover", "M"}, "--recover takes no manifest"},
        {{"--recover", "-i", "M"}, "only one of"},
        {{"--root=", "-i", "M"}, "--root needs a directory"},
    };
    for (const auto& [args, error] : cases) {
        // Compares only as much of the message as the case gives, so a case may state just its
        // beginning. A message shorter than that still fails.
        EXPECT_EQ(error, parse_options(args).error.substr(0, error.size()))
            << testing::PrintToString(args);
    }
}

}  // namespace
