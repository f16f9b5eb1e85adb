#pragma once

/// The action of a run. The flow only ever selects the first three.
enum installAction {
    ACTION_INSTALL = 1,
    ACTION_UPGRADE = 2,
    ACTION_REMOVE = 3,
    ACTION_REMOVE_CONFLICT = 4,
    ACTION_DOWNLOAD = 5,
};

/// The untranslated action word ("installing", ...); "unknown" outside 1 to 5.
const char* get_action_name(installAction action);
