// compare_tkkernel_version on any text of lines, checked against the rule: the first line with
// "stab" that reaches the minimum decides; -1 when none does, -2 when there is no line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flow/version_compare.h"

namespace {

int compare_copy(const std::string& line) {
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    return compare_version(text.data(), tkkernelMin);
}

int reference(const std::string& versions, bool* any_line) {
    *any_line = false;
    std::string line;
    for (char c : versions + "\n") {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (!line.empty()) {
            *any_line = true;
            if (line.find("stab") != std::string::npos) {
                if (int order = compare_copy(line); order >= 0) {
                    return order;
                }
            }
        }
        line.clear();
    }
    return *any_line ? -1 : -2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string versions(reinterpret_cast<const char*>(data), size);
    versions = versions.c_str();
    std::vector<char> text(versions.begin(), versions.end());
    text.push_back('\0');

    int result = compare_tkkernel_version(text.data());
    bool any_line = false;
    int expected = reference(versions, &any_line);
    if (expected < 0 ? result != expected : (result < 0 || (result > 0) != (expected > 0))) {
        abort();
    }
    return 0;
}
