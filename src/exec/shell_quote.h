#pragma once

#include <string>
#include <string_view>

/// `text` as one shell word that the shell hands on unchanged: as it is when it is not empty and
/// holds only characters the shell gives no meaning to (A-Za-z0-9_@%+=:,./-), otherwise in
/// single quotes, each embedded single quote written as '\''.
std::string shell_quote(std::string_view text);
