#pragma once

#include <string>

/// The fatal message when "LICENSE" cannot be found from "./", or empty when it is there.
std::string licence_missing_message();

/// Finds "LICENSE" from "./" and asks for the agreement (focus on decline). 1 accepted (always
/// when unattended), 0 declined; a missing file ends the run through Error.
int license_agreement_show();
