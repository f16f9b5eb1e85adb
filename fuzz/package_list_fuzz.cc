// The package-list rewriting and checks on any text, checked against their rules written out
// line by line: each line's first "m " or "o " becomes "- " and nothing else changes; a list
// is empty without a letter or digit; it is mandatory when it begins with "m".
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "flow/package_list.h"

namespace {

std::string rewritten(const std::string& list) {
    std::string out;
    std::string line;
    auto flush = [&] {
        for (size_t i = 0; i + 1 < line.size(); ++i) {
            if ((line[i] == 'm' || line[i] == 'o') && line[i + 1] == ' ') {
                line[i] = '-';
                break;
            }
        }
        out += line;
        line.clear();
    };
    for (char c : list) {
        line += c;
        if (c == '\n') {
            flush();
        }
    }
    flush();
    return out;
}

bool empty_list(const std::string& list) {
    for (char c : list) {
        if (isalnum(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string list(reinterpret_cast<const char*>(data), size);
    list = list.c_str();
    std::vector<char> text(list.begin(), list.end());
    text.push_back('\0');

    if (check_list_empty(text.data()) != (empty_list(list) ? 1 : 0)) {
        abort();
    }
    if (check_list_for_mandatory_packages(text.data()) != (!list.empty() && list[0] == 'm')) {
        abort();
    }
    if (prepare_output_message(text.data()) != 0 || std::string(text.data()) != rewritten(list) ||
        text.size() != list.size() + 1) {
        abort();
    }
    if (prepare_output_message(nullptr) != 1 || check_list_empty(nullptr) != 1 ||
        check_list_for_mandatory_packages(nullptr) != 0) {
        abort();
    }
    return 0;
}
