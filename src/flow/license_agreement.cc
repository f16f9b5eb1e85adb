/*
 * Looks up the licence file for two uses: the check-only mode gets the message as text, while a
 * real run shows the file or ends with that same message.
 */
#include "flow/license_agreement.h"

#include "common/bounded_format.h"
#include "common/i18n.h"
#include "files/file_lookup.h"
#include "screens/agreement.h"
#include "screens/dialogs.h"

namespace {

const char* const kLicenseName = "LICENSE";

}  // namespace

std::string licence_missing_message() {
    if (get_filename("./", kLicenseName)) {
        return "";
    }
    return format_string(_("License agreement file '%s' cannot be found"), kLicenseName);
}

int license_agreement_show() {
    auto path = get_filename("./", kLicenseName);
    if (!path) {
        // Must not return, since `path` is dereferenced below.
        Error(1, "%s", licence_missing_message().c_str());
    }
    return scrAgreement(_("License Agreement"), 0, path->c_str(), AGRT_LIC);
}
