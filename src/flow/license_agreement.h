#pragma once

/// Finds "LICENSE" from "./" and asks for the agreement (focus on decline). 1 accepted (always
/// when unattended), 0 declined; a missing file ends the run through Error.
int license_agreement_show();
