#pragma once
// The record of the configuration files as the installed release shipped them: one line per
// file, "SHA256 DESTINATION". A removal keeps a file that no longer matches as NAME.rpmsave.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace backend {

using ShippedConfig = std::map<std::string, std::string>;  ///< destination -> digest

ShippedConfig parse_shipped_config(std::string_view text);
std::string format_shipped_config(const std::vector<std::pair<std::string, std::string>>& sums);

}  // namespace backend
