/*
 * Puts a signature result into words and carries out the verify-only mode, which prints one line
 * and ends the run. An unsigned tree is examined a second time by its own list, and that second
 * result then decides both the printed word and the exit status.
 */
#include "flow/release_check.h"

#include <cstdio>

#include "common/bounded_format.h"
#include "common/i18n.h"
#include "screens/exit.h"

std::string release_signature_summary(const ReleaseSignature& signature) {
    switch (signature.status) {
        case ReleaseSignature::kSigned:
            return format_string(_("signed by %s, %zu files as listed"), signature.key_id.c_str(),
                                 signature.files);
        case ReleaseSignature::kUnsigned:
            return _("unsigned");
        // Leaves the switch for the common return, where the reason is the summary.
        case ReleaseSignature::kRefused:
            break;
    }
    return signature.reason;
}

void run_verify_release() {
    ReleaseSignature signature = verify_release_signature(".", trusted_release_key());
    if (signature.status == ReleaseSignature::kUnsigned) {
        // Nothing vouches for the tree, but its list still finds one damaged or changed.
        signature = verify_unsigned_tree(".");
    }
    // A tree that remains unsigned after the second look gives "warn" and still ends with 0.
    const char* status = signature.status == ReleaseSignature::kSigned     ? "ok"
                         : signature.status == ReleaseSignature::kUnsigned ? "warn"
                                                                           : "fail";
    (void)printf("%s medium: %s\n", status, release_signature_summary(signature).c_str());
    (void)fflush(stdout);
    end_the_run(signature.status == ReleaseSignature::kRefused ? 1 : 0);
}
