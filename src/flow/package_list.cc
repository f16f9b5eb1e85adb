/*
 * Interprets a list of packages in which a line may start with the marker "m " or "o ". The other
 * functions only read the text, but prepare_output_message overwrites the markers, so it has to
 * come after whatever still needs them.
 */
#include "flow/package_list.h"

#include <cctype>

int prepare_output_message(char* msg) {
    if (msg == nullptr) {
        return 1;
    }
    bool may_replace = true;
    for (char* at = msg; *at != '\0'; ++at) {
        if (*at == '\n') {
            may_replace = true;
        } else if (may_replace && (*at == 'm' || *at == 'o') && at[1] == ' ') {
            *at = '-';
            // One replacement a line: "o m x" becomes "- m x".
            may_replace = false;
        }
    }
    return 0;
}

int check_list_for_mandatory_packages(const char* list) {
    // Only the first character counts, so mandatory lines must come first in the list.
    return list != nullptr && list[0] == 'm' ? 1 : 0;
}

int check_list_empty(const char* list) {
    if (list == nullptr) {
        return 1;
    }
    for (const char* at = list; *at != '\0'; ++at) {
        // The cast is needed because isalnum is undefined for negative char values.
        if (isalnum(static_cast<unsigned char>(*at))) {
            return 0;
        }
    }
    return 1;
}

std::vector<std::string> package_names(const char* list, char marker) {
    std::vector<std::string> names;
    if (list == nullptr) {
        return names;
    }
    const std::string blanks = " \t\r";
    std::string text = list;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t first = line.find_first_not_of(blanks);
        if (first == std::string::npos) {
            continue;
        }
        line = line.substr(first, line.find_last_not_of(blanks) - first + 1);
        // More than two characters after trimming means that a name follows the marker, so the
        // search below finds its start; a lone "m" counts as a name.
        const bool marked = line.size() > 2 && (line[0] == 'm' || line[0] == 'o') &&
                            (line[1] == ' ' || line[1] == '\t');
        if (marker != '\0' && !(marked && line[0] == marker)) {
            continue;
        }
        if (marked) {
            line = line.substr(line.find_first_not_of(blanks, 1));
        }
        names.push_back(line);
    }
    return names;
}
