// The release line of any text, checked against the rule written out another way: lines split
// at line feeds (a carriage return just before one belongs to the line end), words at blanks and
// tabs; the first line whose first word
// begins with "[" ends the search; the first line of exactly the words "release" and one more
// names the release.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/manifest_release.h"

namespace {

std::string expected(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        for (char& c : line) {
            if (c == '\t') {
                c = ' ';
            }
        }
        std::vector<std::string> all;
        std::istringstream words(line);
        for (std::string word; std::getline(words, word, ' ');) {
            if (!word.empty()) {
                all.push_back(word);
            }
        }
        if (!all.empty() && all[0][0] == '[') {
            return "";
        }
        if (all.size() == 2 && all[0] == "release") {
            return all[1];
        }
    }
    return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (std::string(manifest_release(text)) != expected(text)) {
        abort();
    }
    return 0;
}
