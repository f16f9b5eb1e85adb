#include "flow/license_agreement.h"

#include "common/i18n.h"
#include "files/file_lookup.h"
#include "screens/agreement.h"
#include "screens/dialogs.h"

namespace {

const char* const kLicenseName = "LICENSE";

}  // namespace

int license_agreement_show() {
    auto path = get_filename("./", kLicenseName);
    if (!path) {
        Error(1, _("License agreement file '%s' cannot be found"), kLicenseName);
    }
    return scrAgreement(_("License Agreement"), 0, path->c_str(), AGRT_LIC);
}
