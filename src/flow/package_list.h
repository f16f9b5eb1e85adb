#pragma once

#include <string>
#include <vector>

/// Turns each line's first "m " or "o " into "- ", in place. 1 for a null list, else 0.
int prepare_output_message(char* msg);

/// 1 when the list is not null and begins with 'm'.
int check_list_for_mandatory_packages(const char* list);

/// 1 when the list is null or holds no letter and no digit.
int check_list_empty(const char* list);

/// The package names of a list, one a line, without their "m " or "o " markers and blanks:
/// with `marker` 'm' or 'o' those of the lines with that marker, with '\0' every line's.
/// Empty lines are passed over.
std::vector<std::string> package_names(const char* list, char marker);
