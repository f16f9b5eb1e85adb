#pragma once

#include <newt.h>

/// One entry of a selection list; a list ends with an entry whose name is null.
struct list_s {
    const char* name;  ///< shown as it is, never translated
    int id;            ///< handed back when the entry is chosen
};

/// The list screen: `text` above the list `types` (entry `def` highlighted, the list focused)
/// and "Next >"/"Cancel". Returns the highlighted entry's id, -1 when a cancel was confirmed,
/// 1 in unattended mode.
int scrSelectAction(const char* title, const char* text, const list_s* types, int def);

/// Fills the caller's list box with `list` in a sub-form `height` rows high (list_width + 10
/// columns when `list_width` is non-zero), highlighting the last entry named `current`; a scroll
/// bar when the list is taller than `height`. Returns the list area, a grid of one row.
newtGrid listBoxGrid(newtComponent* pListBox, int height, int list_width, const list_s* list,
                     const char* current);
