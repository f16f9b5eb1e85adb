#include "screens/screen_mode.h"

#include <newt.h>

#include "common/bounded_format.h"
#include "common/i18n.h"
#include "common/product.h"

void show_header() {
    char header[4096];
    (void)format_bounded(header, sizeof header, _("%s %d.%d Installer - (c) Tembrel"), kProductName,
                         kProductVersionMajor, kProductVersionMinor);
    addNewtHeader(header);
}

void addNewtHeader(const char* title) {
    newtPushHelpLine(_("  <Tab> to switch between elements  |  <Space> to select"));
    newtDrawRootText(0, 0, title);
}
