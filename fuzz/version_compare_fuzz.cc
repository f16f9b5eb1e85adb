// compare_version against both minimum tables, checked against the rules written out a second
// way (elements as strings, numbers through strtol). The first byte picks the table.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flow/version_compare.h"

namespace {

int sign(int value) {
    return (value > 0) - (value < 0);
}

int reference(const std::string& version, const _ver_elem* table) {
    std::vector<std::string> elements;
    std::string element;
    for (char c : version + ".") {
        if (c == '.' || c == '-') {
            if (!element.empty()) {
                elements.push_back(element);
            }
            element.clear();
        } else {
            element += c;
        }
    }
    if (elements.empty()) {
        return -2;
    }
    size_t index = 0;
    for (; index < elements.size(); ++index) {
        const _ver_elem& minimum = table[index];
        if (minimum.type == _ver_elem::END) {
            return 1;
        }
        if (minimum.type == _ver_elem::NUMBER) {
            long value = strtol(elements[index].c_str(), nullptr, 10);
            if (value != minimum.number) {
                return value > minimum.number ? 1 : -1;
            }
        } else if (int order = strcmp(elements[index].c_str(), minimum.string); order != 0) {
            return sign(order);
        }
    }
    return table[index].type == _ver_elem::END ? 0 : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const _ver_elem* table = data[0] % 2 == 0 ? tkcMin : tkkernelMin;
    // The installer hands over text: it ends at the first zero byte.
    std::string version(reinterpret_cast<const char*>(data + 1), size - 1);
    version = version.c_str();

    std::vector<char> text(version.begin(), version.end());
    text.push_back('\0');
    int result = compare_version(text.data(), table);
    int expected = reference(version, table);
    if (expected == -2 ? result != -2 : (result == -2 || sign(result) != expected)) {
        abort();
    }
    return 0;
}
