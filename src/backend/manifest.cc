#include "backend/manifest.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "backend/paths.h"
#include "base/manifest_grammar.h"

namespace backend {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}
bool contains(std::string_view s, std::string_view piece) {
    return s.find(piece) != std::string_view::npos;
}

bool section_name_ok(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

// 3 or 4 octal digits.
bool parse_mode(std::string_view word, unsigned& mode) {
    if (word.size() != 3 && word.size() != 4) {
        return false;
    }
    mode = 0;
    for (char c : word) {
        if (c < '0' || c > '7') {
            return false;
        }
        mode = mode * 8 + static_cast<unsigned>(c - '0');
    }
    return true;
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    for (std::string_view word; !(word = base::next_manifest_word(line, at)).empty();) {
        words.push_back(word);
    }
    return words;
}

std::string destination_error(const std::string& d) {
    const std::string_view v = d;
    if ((v.size() >= 2 && v.front() == '/' && v.back() == '/') || contains(v, "/./") ||
        contains(v, "/../") || ends_with(v, "/.") || ends_with(v, "/..") || contains(v, "//") ||
        v == "/") {
        return "bad destination " + d;
    }
    if (v.empty() || v.front() != '/') {
        return "destination " + d + " is not an absolute path";
    }
    const std::string_view base = v.substr(v.rfind('/') + 1);
    if (base.rfind(kOwnPrefix, 0) == 0) {
        return "bad destination " + d + " (names beginning with " + kOwnPrefix +
               " are the back-end's own)";
    }
    const std::string state = std::string(kStateDir);
    if (d == state || d.rfind(state + "/", 0) == 0) {
        return "bad destination " + d + " (" + state + " holds the back-end's own state)";
    }
    return "";
}

std::string source_error(const std::string& s) {
    const std::string_view v = s;
    if (s == "-") {
        return "";
    }
    if (v.empty() || v.front() == '/' || v.rfind("./", 0) == 0 || v.rfind("../", 0) == 0 ||
        contains(v, "/./") || contains(v, "/../") || v == "." || v == ".." || ends_with(v, "/.") ||
        ends_with(v, "/..") || v.back() == '/' || contains(v, "//")) {
        return "bad source " + s + " (a path within the installation tree)";
    }
    return "";
}

Manifest parse_manifest(std::string_view text, const std::string& name, const SourceCheck& check) {
    Manifest m;
    std::string section;
    std::unordered_set<std::string> destinations;
    int number = 0;
    size_t at = 0;
    while (at < text.size()) {
        const std::string_view line = base::next_manifest_line(text, at);
        ++number;
        auto bad = [&](const std::string& what) {
            if (m.errors.size() < kMaxReportedErrors) {
                m.errors.push_back(name + ", line " + std::to_string(number) + ": " + what);
            } else {
                ++m.more_errors;
            }
        };
        if (line.size() > kMaxManifestLine) {
            bad("the line is longer than " + std::to_string(kMaxManifestLine) + " bytes");
            continue;
        }
        if (std::any_of(line.begin(), line.end(), [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return (u < 0x20 && c != '\t') || u == 0x7f;
            })) {
            bad("the line holds a control character");
            continue;
        }
        const auto words = split_words(line);
        if (words.empty() || words[0][0] == '#') {
            continue;
        }
        if (base::is_section_word(words[0])) {
            std::string_view inner = words[0].substr(1);
            if (words.size() == 1 && ends_with(inner, "]") &&
                section_name_ok(inner.substr(0, inner.size() - 1))) {
                section = std::string(inner.substr(0, inner.size() - 1));
            } else {
                bad("bad section header: " + std::string(line));
            }
            continue;
        }
        if (section.empty() && words[0] == "release") {
            if (words.size() != 2) {
                bad("bad release line (expected release VERSION): " + std::string(line));
            } else if (m.release) {
                bad("the release is named twice: " + std::string(line));
            } else {
                m.release = std::string(words[1]);
            }
            continue;
        }
        if (words.size() != 3) {
            bad("malformed entry (expected SOURCE DESTINATION MODE): " + std::string(line));
            continue;
        }
        Entry e{section, std::string(words[0]), std::string(words[1]), 0};
        if (section.empty()) {
            bad("entry before the first [section]: " + std::string(line));
            continue;
        }
        if (!parse_mode(words[2], e.mode)) {
            bad("bad mode " + std::string(words[2]) + " (octal, such as 0644)");
            continue;
        }
        if (std::string why = destination_error(e.destination); !why.empty()) {
            bad(why);
            continue;
        }
        if (e.destination == kMarker) {
            bad(std::string(kMarker) + " is the installation record, not a destination");
            continue;
        }
        if (destinations.count(e.destination) != 0) {
            bad(e.destination + " is named twice");
            continue;
        }
        if (std::string why = source_error(e.source); !why.empty()) {
            bad(why);
            continue;
        }
        if (check && !e.is_directory()) {
            if (std::string why = check(e.source); !why.empty()) {
                bad(why);
                continue;
            }
        }
        destinations.insert(e.destination);
        m.entries.push_back(std::move(e));
    }
    return m;
}

}  // namespace backend
