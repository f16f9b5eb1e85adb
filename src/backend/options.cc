#include "backend/options.h"

#include <cctype>

namespace backend {

namespace {

bool valid_define(const std::string& define) {
    if (define.empty() ||
        !(std::isalpha(static_cast<unsigned char>(define[0])) || define[0] == '_')) {
        return false;
    }
    return define.find('=') != std::string::npos;
}

}  // namespace

const char* usage_text() {
    return "usage: installer-cli [--verbose] [--logfile=PATH] [--progress] [--define=NAME=VALUE] "
           "[--force] [--root=DIR] {-i MANIFEST | -e [--skip-sections=NAMES] MANIFEST | --list "
           "MANIFEST}\n"
           "       installer-cli {--verify | --release | --disk-space} MANIFEST\n"
           "       installer-cli [--verbose] [--logfile=PATH] [--root=DIR] --recover\n";
}

ParsedOptions parse_options(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    auto fail = [&](std::string why) {
        parsed.error = std::move(why);
        return parsed;
    };
    auto set_job = [&](Job job) {
        if (o.job != Job::None && o.job != job) {
            return false;
        }
        o.job = job;
        return true;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value_of = [&](const char* prefix, std::string& into) {
            into = a.substr(std::string(prefix).size());
        };
        if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--progress") {
            o.progress = true;
        } else if (a == "--force") {
            o.force = true;
        } else if (a.rfind("--logfile=", 0) == 0) {
            value_of("--logfile=", o.logfile);
        } else if (a.rfind("--root=", 0) == 0) {
            value_of("--root=", o.root);
            if (o.root.empty()) {
                return fail("--root needs a directory");
            }
        } else if (a.rfind("--define=", 0) == 0) {
            o.defines.push_back(a.substr(9));
        } else if (a.rfind("--skip-sections=", 0) == 0) {
            value_of("--skip-sections=", o.skip);
        } else if (a == "--logfile" || a == "--define" || a == "--skip-sections" || a == "--root") {
            if (i + 1 >= args.size()) {
                return fail(a + " needs a value");
            }
            const std::string& v = args[++i];
            if (a == "--logfile") {
                o.logfile = v;
            } else if (a == "--root") {
                if (v.empty()) {
                    return fail("--root needs a directory");
                }
                o.root = v;
            } else if (a == "--define") {
                o.defines.push_back(v);
            } else {
                o.skip = v;
            }
        } else if (a == "-i" || a == "-e" || a == "--list" || a == "--verify" || a == "--release" ||
                   a == "--disk-space") {
            Job job = a == "-i"          ? Job::Install
                      : a == "-e"        ? Job::Remove
                      : a == "--list"    ? Job::List
                      : a == "--verify"  ? Job::Verify
                      : a == "--release" ? Job::Release
                                         : Job::DiskSpace;
            if (!set_job(job)) {
                return fail(
                    "only one of -i, -e, --list, --verify, --release and --disk-space may "
                    "be given");
            }
        } else if (a == "--recover") {
            if (!set_job(Job::Recover)) {
                return fail("--recover goes with no other job");
            }
        } else if (a == "-h" || a == "--help") {
            return fail("installs and removes the files of a manifest");
        } else if (!a.empty() && a[0] == '-') {
            return fail("unknown option " + a);
        } else {
            if (!o.manifest.empty()) {
                return fail("more than one manifest given: " + o.manifest + ", " + a);
            }
            o.manifest = a;
        }
    }
    if (o.job == Job::None) {
        return fail("one of -i, -e and --list is needed");
    }
    if (o.job == Job::Recover) {
        if (!o.manifest.empty()) {
            return fail("--recover takes no manifest");
        }
    } else if (o.manifest.empty()) {
        return fail("no manifest given");
    }
    if (!o.skip.empty() && o.job != Job::Remove) {
        return fail("--skip-sections goes with -e only");
    }
    for (const auto& define : o.defines) {
        if (!valid_define(define)) {
            return fail("--define needs NAME=VALUE, not " + define);
        }
    }
    return parsed;
}

bool section_skipped(const Options& options, const std::string& section) {
    const std::string list = "," + options.skip + ",";
    return list.find("," + section + ",") != std::string::npos;
}

}  // namespace backend
