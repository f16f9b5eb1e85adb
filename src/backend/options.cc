/*
 * Reads the command line into an Options and refuses one that makes no sense. The Parser takes the
 * words in order and looks each up in the tables of flags, jobs and value options; a word that
 * matches none and has no leading dash is the manifest. Once the words are through, the
 * combination is judged as a whole. The first error ends the walk and is the one returned, and the
 * Options may then be partly filled. section_skipped later reads the section list stored here as
 * it was given.
 */
#include "backend/options.h"

#include <cctype>

namespace backend {

const char* usage_text() {
    return "usage: installer-cli [--verbose] [--logfile=PATH] [--progress] [--define=NAME=VALUE] "
           "[--force] [--root=DIR] {-i MANIFEST | -e [--skip-sections=NAMES] MANIFEST | --list "
           "MANIFEST}\n"
           "       installer-cli {--verify | --release | --disk-space | --drift} MANIFEST\n"
           "       installer-cli [--verbose] [--logfile=PATH] [--root=DIR] --recover\n";
}

namespace {

// The options that take a value, "--NAME=VALUE" or "--NAME VALUE".
struct ValueOption {
    const char* name;
    std::string Options::*into;  // or, for --define, nullptr: appended to defines
    // When false, "--NAME=" with nothing after it is refused.
    bool may_be_empty;
};
const ValueOption kValueOptions[] = {{"--logfile", &Options::logfile, true},
                                     {"--skip-sections", &Options::skip, true},
                                     {"--root", &Options::root, false},
                                     {"--define", nullptr, true}};

const std::pair<const char*, bool Options::*> kFlags[] = {{"--verbose", &Options::verbose},
                                                          {"--progress", &Options::progress},
                                                          {"--force", &Options::force}};

const std::pair<const char*, Job> kJobs[] = {
    {"-i", Job::Install},      {"-e", Job::Remove},         {"--list", Job::List},
    {"--verify", Job::Verify}, {"--release", Job::Release}, {"--disk-space", Job::DiskSpace},
    {"--drift", Job::Drift},   {"--recover", Job::Recover}};

class Parser {
  public:
    Parser(const std::vector<std::string>& args, Options& options)
        : args_(args), options_(options) {}

    Error parse() {
        // at_ is a member because value() moves it on when an option's value is the next word.
        for (at_ = 0; at_ < args_.size() && !why_; ++at_) {
            word(args_[at_]);
        }
        // A bad word leaves the Options half read, so the whole is judged only when every word was
        // accepted.
        if (!why_) {
            check_whole();
        }
        return why_;
    }

  private:
    // The tables come before the test for a leading dash, or known options would be called
    // unknown. A job takes no value of its own, so "-i M" and "M -i" mean the same.
    void word(const std::string& a) {
        for (const auto& [name, flag] : kFlags) {
            if (a == name) {
                o().*flag = true;
                return;
            }
        }
        for (const auto& [name, job] : kJobs) {
            if (a == name) {
                set_job(job);
                return;
            }
        }
        for (const auto& option : kValueOptions) {
            if (value(a, option)) {
                return;
            }
        }
        // Help is answered through the error path, so no job is run for it.
        if (a == "-h" || a == "--help") {
            fail("installs and removes the files of a manifest");
        } else if (!a.empty() && a[0] == '-') {
            fail("unknown option " + a);
        } else if (!o().manifest.empty()) {
            fail("more than one manifest given: " + o().manifest + ", " + a);
        } else {
            // An empty word also lands here and leaves the manifest empty, which check_whole
            // treats as not given.
            o().manifest = a;
        }
    }

    // Whether `a` is `option` (with its value, taken from the next word when not joined).
    bool value(const std::string& a, const ValueOption& option) {
        const std::string name = option.name;
        std::string v;
        if (a.rfind(name + "=", 0) == 0) {
            // Only the "=" after the name is cut off: --define=A=B gives "A=B".
            v = a.substr(name.size() + 1);
        } else if (a == name) {
            if (at_ + 1 >= args_.size()) {
                fail(name + " needs a value");
                // True although it failed: the word was recognised, and word() must not try it as
                // anything else.
                return true;
            }
            // The next word is taken whatever it looks like, even with a leading dash, and the
            // loop in parse() then goes on after it.
            v = args_[++at_];
        } else {
            return false;
        }
        if (v.empty() && !option.may_be_empty) {
            // The text speaks of a directory because --root is the one option in the table that
            // may not be empty.
            fail(name + " needs a directory");
        } else if (option.into == nullptr) {
            o().defines.push_back(v);
        } else {
            // A repeated option replaces its earlier value, while each --define is added to the
            // list.
            o().*option.into = v;
        }
        return true;
    }

    void set_job(Job job) {
        // Naming the same job twice is allowed.
        if (o().job != Job::None && o().job != job) {
            fail(
                "only one of -i, -e, --list, --verify, --release, --disk-space and --drift may be "
                "given");
        }
        o().job = job;
    }

    // "A=" passes with an empty value; "A" lacks the "=", and "=x" has no name to begin with.
    static bool valid_define(const std::string& define) {
        return !define.empty() &&
               (std::isalpha(static_cast<unsigned char>(define[0])) || define[0] == '_') &&
               define.find('=') != std::string::npos;
    }

    void check_whole() {
        if (o().job == Job::None) {
            fail("one of -i, -e and --list is needed");
        } else if (o().job == Job::Recover && !o().manifest.empty()) {
            fail("--recover takes no manifest");
        } else if (o().job != Job::Recover && o().manifest.empty()) {
            fail("no manifest given");
        } else if (!o().skip.empty() && o().job != Job::Remove) {
            fail("--skip-sections goes with -e only");
        }
        for (const auto& define : o().defines) {
            if (!why_ && !valid_define(define)) {
                fail("--define needs NAME=VALUE, not " + define);
            }
        }
    }

    // The first reason counts.
    void fail(std::string why) {
        if (!why_) {
            why_ = Error::because(std::move(why));
        }
    }
    Options& o() { return options_; }

    const std::vector<std::string>& args_;
    size_t at_ = 0;
    Options& options_;
    Error why_;
};

}  // namespace

Error parse_options(const std::vector<std::string>& args, Options& options) {
    // Values left from an earlier use must not survive: word() would take an old manifest for a
    // second one.
    options = Options();
    return Parser(args, options).parse();
}

bool section_skipped(const Options& options, const std::string& section) {
    // The commas at both ends let the first and last names match like the others. "docs,config"
    // becomes ",docs,config,", where ",config," is found but ",conf," is not. Spaces are not
    // trimmed, so they count as part of a name.
    const std::string list = "," + options.skip + ",";
    return list.find("," + section + ",") != std::string::npos;
}

}  // namespace backend
