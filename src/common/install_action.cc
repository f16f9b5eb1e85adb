/*
 * Maps an action to a fixed English word; both removal actions share one, and other values reach
 * the last return.
 */
#include "common/install_action.h"

const char* get_action_name(installAction action) {
    switch (action) {
        case ACTION_INSTALL:
            return "installing";
        case ACTION_UPGRADE:
            return "upgrading";
        case ACTION_REMOVE:
        case ACTION_REMOVE_CONFLICT:
            return "removing";
        case ACTION_DOWNLOAD:
            return "downloading";
    }
    return "unknown";
}
