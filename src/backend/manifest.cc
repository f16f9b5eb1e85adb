/*
 * Turns a Manifest's text into entries, an optional release and a list of error texts. One Parser
 * takes the text line by line: a line is checked as raw bytes, split into words and sent by its
 * first word to the section, release or entry step. The current section and the destinations
 * already taken carry over between lines. A bad line is noted and parsing goes on, so one pass
 * reports many mistakes. The path rules judge spelling alone; only the caller's check may look at
 * the tree.
 */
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
        // The cast matters: isalnum is undefined for a negative char, which a byte above 0x7f can
        // be.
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
        // For 644 the value goes 6, 52, 420. Four digits reach at most 07777, so this cannot
        // overflow.
        mode = mode * 8 + static_cast<unsigned>(c - '0');
    }
    return true;
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    // An empty word marks the end of the line, so a blank line gives an empty vector.
    for (std::string_view word; !(word = base::next_manifest_word(line, at)).empty();) {
        words.push_back(word);
    }
    return words;
}

Error destination_error(const std::string& d) {
    const std::string_view v = d;
    // "/../" finds a step in the middle, as in /usr/../etc, and the ends_with tests find one at
    // the end, as in /usr/.. with nothing after it. An empty path passes here and is refused next.
    if ((v.size() >= 2 && v.front() == '/' && v.back() == '/') || contains(v, "/./") ||
        contains(v, "/../") || ends_with(v, "/.") || ends_with(v, "/..") || contains(v, "//") ||
        v == "/") {
        return Error::because("bad destination " + d);
    }
    if (v.empty() || v.front() != '/') {
        return Error::because("destination " + d + " is not an absolute path");
    }
    // The path begins with "/" and does not end with one, so rfind finds a slash and the last name
    // is not empty.
    const std::string_view base = v.substr(v.rfind('/') + 1);
    if (base.rfind(kOwnPrefix, 0) == 0) {
        return Error::because("bad destination " + d + " (names beginning with " + kOwnPrefix +
                              " are the back-end's own)");
    }
    const std::string state = std::string(kStateDir);
    // The added "/" keeps the match to whole names: a sibling whose name merely begins like the
    // state directory's is allowed.
    if (d == state || d.rfind(state + "/", 0) == 0) {
        return Error::because("bad destination " + d + " (" + state +
                              " holds the back-end's own state)");
    }
    return {};
}

Error source_error(const std::string& s) {
    const std::string_view v = s;
    // "-" stands for a directory to be made and names no file, so the path rules do not apply.
    if (s == "-") {
        return {};
    }
    // The empty test comes first because front() and back() need at least one character. Names
    // that only begin with dots, such as ..a/b, pass.
    if (v.empty() || v.front() == '/' || v.rfind("./", 0) == 0 || v.rfind("../", 0) == 0 ||
        contains(v, "/./") || contains(v, "/../") || v == "." || v == ".." || ends_with(v, "/.") ||
        ends_with(v, "/..") || v.back() == '/' || contains(v, "//")) {
        return Error::because("bad source " + s + " (a path within the installation tree)");
    }
    return {};
}

namespace {

bool holds_control_character(std::string_view line) {
    return std::any_of(line.begin(), line.end(), [](char c) {
        // As a signed char, a byte of UTF-8 text would be negative and count as below 0x20.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

class Parser {
  public:
    Parser(const std::string& name, const SourceCheck& check) : name_(name), check_(check) {}

    // Good for one call, since the result is moved out of m_. The text must stay alive meanwhile,
    // because destinations_ points into it.
    Manifest parse(std::string_view text) {
        // About an entry a line: no room left unused.
        m_.entries.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
        size_t at = 0;
        while (at < text.size()) {
            line(base::next_manifest_line(text, at));
        }
        return std::move(m_);
    }

  private:
    void line(std::string_view text) {
        // Counted before any check, so blank, comment and bad lines keep the reported numbers true
        // to the text.
        ++number_;
        if (text.size() > kMaxManifestLine) {
            return bad("the line is longer than " + std::to_string(kMaxManifestLine) + " bytes");
        }
        if (holds_control_character(text)) {
            return bad("the line holds a control character");
        }
        const auto words = split_words(text);
        // split_words yields no empty word, so words[0][0] exists once there is a word.
        if (words.empty() || words[0][0] == '#') {
            return;
        }
        if (base::is_section_word(words[0])) {
            return section_header(words, text);
        }
        // After the first section header "release" is an ordinary word, and may be the SOURCE of
        // an entry.
        if (section_.empty() && words[0] == "release") {
            return release(words, text);
        }
        entry(words, text);
    }

    void section_header(const std::vector<std::string_view>& words, std::string_view text) {
        const std::string_view inner = words[0].substr(1);
        // ends_with fails on an empty `inner`, so the size - 1 below cannot wrap round. "[config]"
        // gives "config]" and then "config". After a bad header the section before it stays in
        // force.
        if (words.size() == 1 && ends_with(inner, "]") &&
            section_name_ok(inner.substr(0, inner.size() - 1))) {
            section_ = std::string(inner.substr(0, inner.size() - 1));
        } else {
            bad("bad section header: " + std::string(text));
        }
    }

    void release(const std::vector<std::string_view>& words, std::string_view text) {
        if (words.size() != 2) {
            bad("bad release line (expected release VERSION): " + std::string(text));
        } else if (m_.release) {
            bad("the release is named twice: " + std::string(text));
        } else {
            m_.release = std::string(words[1]);
        }
    }

    void entry(const std::vector<std::string_view>& words, std::string_view text) {
        if (words.size() != 3) {
            return bad("malformed entry (expected SOURCE DESTINATION MODE): " + std::string(text));
        }
        if (section_.empty()) {
            return bad("entry before the first [section]: " + std::string(text));
        }
        // The mode is a placeholder until parse_mode fills it in.
        Entry e{section_, std::string(words[0]), std::string(words[1]), 0};
        if (!parse_mode(words[2], e.mode)) {
            return bad("bad mode " + std::string(words[2]) + " (octal, such as 0644)");
        }
        if (Error why = entry_error(e)) {
            return bad(why.why());
        }
        // Stores the view into the text, not into e.destination, which is moved away on the next
        // line. Only accepted entries get here, so a refused line does not make a later one a
        // duplicate.
        destinations_.insert(words[1]);
        m_.entries.push_back(std::move(e));
    }

    // What is wrong with an entry's destination or source, in the order they are judged.
    Error entry_error(const Entry& e) const {
        if (Error why = destination_error(e.destination)) {
            return why;
        }
        if (e.destination == kMarker) {
            return Error::because(std::string(kMarker) +
                                  " is the installation record, not a destination");
        }
        if (destinations_.count(std::string_view(e.destination)) != 0) {
            return Error::because(e.destination + " is named twice");
        }
        if (Error why = source_error(e.source)) {
            return why;
        }
        // The caller's check comes last, once the source is known to be well formed. It is skipped
        // when none was given and for a directory, which has no file in the tree.
        return check_ && !e.is_directory() ? check_(e.source) : Error();
    }

    void bad(const std::string& what) {
        // With 130 bad lines, 100 are described and more_errors ends at 30.
        if (m_.errors.size() < kMaxReportedErrors) {
            m_.errors.push_back(name_ + ", line " + std::to_string(number_) + ": " + what);
        } else {
            ++m_.more_errors;
        }
    }

    // Both references belong to the caller; the Parser lives only within parse_manifest's one
    // expression.
    const std::string& name_;
    const SourceCheck& check_;
    Manifest m_;
    std::string section_;
    std::unordered_set<std::string_view> destinations_;  // into the text parsed
    int number_ = 0;
};

}  // namespace

Manifest parse_manifest(std::string_view text, const std::string& name, const SourceCheck& check) {
    return Parser(name, check).parse(text);
}

}  // namespace backend
