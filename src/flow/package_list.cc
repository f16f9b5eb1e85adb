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
            may_replace = false;
        }
    }
    return 0;
}

int check_list_for_mandatory_packages(const char* list) {
    return list != nullptr && list[0] == 'm' ? 1 : 0;
}

int check_list_empty(const char* list) {
    if (list == nullptr) {
        return 1;
    }
    for (const char* at = list; *at != '\0'; ++at) {
        if (isalnum(static_cast<unsigned char>(*at))) {
            return 0;
        }
    }
    return 1;
}
