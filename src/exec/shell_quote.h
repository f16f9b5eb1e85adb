#pragma once

#include <string>
#include <string_view>

/// `text` as one shell word that the shell hands on unchanged: in single quotes, each embedded
/// single quote written as '\''.
std::string shell_quote(std::string_view text);
