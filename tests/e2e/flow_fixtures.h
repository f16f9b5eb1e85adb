#pragma once
// What the flow tests share: the host's expected calls, the medium's answers and the texts.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "exec/shell_quote.h"

#include "support/sandbox.h"
#include "support/screen_texts.h"

namespace flow {

inline const std::string kLog = "/var/log/tembrel-frt-agent.log";
inline const std::string kInstalled = "/usr/share/tembrel-frt-agent/Manifest";
inline const std::string kKernel = "2.6.18-028stab060.1";
inline const std::string kEnv = " {TMB_WRAPPER_LIBREPO=}";

// The platform-version refusals, as printed on standard error.
inline const std::string kOldRelease =
    "Installation can not be continued.\nThe currently installed TKC verion is not supported by "
    "the Tembrel agent.\nPlease update TKC Linux to the version 4.0.0-464 or later,\nwith TKC "
    "Linux kernel version 2.6.18-028stab060.1 or later,\nand start the installation again.\n";
inline const std::string kOldKernels =
    "Installation can not be continued.\nThe currently installed kernels are not supported by "
    "the Tembrel agent.\nPlease update TKC Linux kernel (tkkernel) to the version "
    "2.6.18-028stab060.1 or later,\nreboot into it and start the installation again.\n";
inline const std::string kOldRunningKernel =
    "Installation can not be continued.\nThe currently loaded kernel is not supported by the "
    "Tembrel agent.\nReboot into kernel 2.6.18-028stab060.1 or later and start the installation "
    "again.\n";

/// A call line as the fixtures record it.
inline std::string call(const std::string& name, const std::vector<std::string>& args) {
    std::string line = name;
    for (const auto& arg : args) {
        line += " [" + arg + "]";
    }
    return line + kEnv;
}

/// The back-end call for `tail` (options and manifest), with the kernel substituted.
inline std::string backend_call(const std::vector<std::string>& tail, bool force = false,
                                const std::string& log = kLog) {
    std::vector<std::string> args = {"--verbose", "--logfile=" + log, "--progress",
                                     "--define=kversion=" + kKernel};
    if (force) {
        args.push_back("--force");
    }
    args.insert(args.end(), tail.begin(), tail.end());
    return call("installer-cli", args);
}

/// The gate's calls on a supported host (the rpm kernel query holds a line end in its format,
/// so it takes two lines).
inline std::vector<std::string> gate_calls() {
    return {
        call("check_selinux.sh", {}),
        call("check_disk_space.sh", {}),
        call("rpm", {"-qf", "/etc/kestrane-release"}),
        call("rpm", {"-qf", "--qf", "%{version}.%{release}", "/etc/kestrane-release"}),
        "rpm [-q] [--qf] [%{version}.%{release}",
        "] [--whatprovides] [tkkernel]" + kEnv,
        call("uname", {"-r"}),
        call("file", {"-L", "/usr/share/libtknbdmig/libtknbdmig.so.0"}),
    };
}

/// The back-end's read-only check of the tree, before anything changes.
inline std::string verify_call() {
    return call("installer-cli", {"--verify", "Manifest"});
}

/// The back-end's calls but its read-only jobs: the runs that may change something.
inline std::vector<std::string> backend_runs(const sandbox::Sandbox& box) {
    std::vector<std::string> runs;
    for (const auto& line : box.calls("installer-cli")) {
        if (line.rfind("installer-cli [--verify]", 0) != 0 &&
            line.rfind("installer-cli [--release]", 0) != 0) {
            runs.push_back(line);
        }
    }
    return runs;
}

inline std::vector<std::string> pm_calls(const std::string& log = kLog) {
    return {call("pm.sh", {"--check", "frt"}),
            call("pm.sh", {"--install", "frt", "--logfile", log})};
}

/// The command lines as the installer runs and logs them; `quoted_log` is the log path as the
/// shell reads it (a plain one as it is).
inline std::string backend_line(const std::string& tail, bool force = false,
                                const std::string& quoted_log = kLog) {
    return "./installer-cli --verbose --logfile=" + quoted_log +
           " --progress --define=\"kversion=$(uname -r)\"    " + (force ? "--force" : "") + " " +
           tail + " 2>&1";
}
inline std::string pm_install_line(const std::string& quoted_log = kLog) {
    return "./installer/pm.sh --install frt --logfile " + quoted_log;
}

/// A supported host whose package check finds one mandatory and one optional package, and
/// whose package installation leaves the optional one out.
inline void packages_to_install(sandbox::Sandbox& box) {
    box.out("pm.sh--check", "m libfoo\no libopt\n");
    box.out("pm.sh--install", "o libopt\n");
}

/// A back-end control script that keeps the marker as the real back-end does: an
/// installation copies the tree's Manifest to it, a removal deletes it.
inline const std::string kKeepsMarker =
    "case \" $* \" in\n"
    "    *' -i '*) mkdir -p /usr/share/tembrel-frt-agent && "
    "cp Manifest /usr/share/tembrel-frt-agent/Manifest ;;\n"
    "    *' -e '*) rm -f /usr/share/tembrel-frt-agent/Manifest ;;\n"
    "esac\n";

/// The members of the JSON object in the file at `path`, as a strict JSON reader (Python's)
/// reads them, each value written back as compact JSON ("null", "\"completed\"", "143",
/// "[\"libopt\"]"); {"unreadable": why} when the file is missing or no JSON object.
inline std::map<std::string, std::string> result_fields(const std::string& path) {
    const std::string script =
        "import json, sys\n"
        "try:\n"
        "    with open(sys.argv[1], 'rb') as f:\n"
        "        data = json.loads(f.read().decode('utf-8'))\n"
        "    assert isinstance(data, dict)\n"
        "except Exception as e:\n"
        "    print('unreadable\\t' + json.dumps(repr(e)))\n"
        "    sys.exit(0)\n"
        "for key, value in data.items():\n"
        "    print(key + '\\t' + json.dumps(value, ensure_ascii=False, separators=(',', ':')))\n";
    const std::string out =
        sandbox::command_output("python3 -c " + shell_quote(script) + " " + shell_quote(path));
    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        end = end == std::string::npos ? out.size() : end;
        const std::string line = out.substr(start, end - start);
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) {
            fields[line.substr(0, tab)] = line.substr(tab + 1);
        }
        start = end + 1;
    }
    return fields;
}

/// `text` as the JSON string result_fields writes back: quotes, backslashes and line feeds
/// escaped (the texts of the tests hold no other character that needs it).
inline std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

using namespace screen_texts;
using sandbox::count;
using sandbox::in_order;

}  // namespace flow
