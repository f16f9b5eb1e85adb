#include "screens/action_list.h"

#include <cstdint>
#include <cstring>

#include "common/bounded_format.h"
#include "common/run_state.h"
#include "screens/choice.h"
#include "screens/dialogs.h"
#include "screens/newt_guards.h"
#include "screens/screen_mode.h"

namespace {

constexpr int kListWidth = 30;
constexpr int kListBoxRows = 2;
constexpr int kFillerColumns = 2;

int count_entries(const list_s* list) {
    int count = 0;
    while (list[count].name != nullptr) {
        ++count;
    }
    return count;
}

}  // namespace

newtGrid listBoxGrid(newtComponent* pListBox, int height, int width, const list_s* list,
                     const char* current) {
    int count = count_entries(list);
    newtComponent scrollbar = nullptr;
    if (count > height) {
        scrollbar =
            newtVerticalScrollbar(-1, -1, height, NEWT_COLORSET_CHECKBOX, NEWT_COLORSET_ACTLISTBOX);
    }
    newtComponent subform = newtForm(scrollbar, nullptr, 0);
    newtFormSetHeight(subform, height);

    for (int i = 0; i < count; ++i) {
        // The id travels as the entry's data pointer.
        (void)newtListboxAppendEntry(
            *pListBox, list[i].name,
            reinterpret_cast<const void*>(static_cast<intptr_t>(list[i].id)));
        if (current != nullptr && strcmp(list[i].name, current) == 0) {
            newtListboxSetCurrent(*pListBox, i);
        }
    }
    newtFormAddComponent(subform, *pListBox);
    if (width != 0) {
        newtFormSetWidth(subform, width + 10);
    }

    newtComponent right = scrollbar;
    if (right == nullptr) {
        right = newtTextbox(-1, -1, kFillerColumns, height, 0);
    }
    return newtGridHCloseStacked(NEWT_GRID_COMPONENT, subform, NEWT_GRID_COMPONENT, right,
                                 NEWT_GRID_EMPTY);
}

int scrSelectAction(const char* title, const char* text, const list_s* types, int def) {
    char text_buf[4096];
    copy_bounded(text_buf, sizeof text_buf, text);
    int count = count_entries(types);
    if (!innewt) {
        return 1;
    }

    newtComponent box = newtTextboxReflowed(-1, -1, text_buf, width - 2, 0, 0, 0);
    newtComponent listbox = newtListbox(0, 0, kListBoxRows, NEWT_FLAG_RETURNEXIT);
    // An index outside the list highlights nothing in particular (the first entry).
    const char* current = def >= 0 && def < count ? types[def].name : nullptr;
    newtGrid list_area = listBoxGrid(&listbox, count + 1, kListWidth, types, current);
    newtComponent next = nullptr;
    newtComponent cancel = nullptr;
    newtGrid buttons = installButtons(width, &next, &cancel);

    newtGrid grid = newtCreateGrid(1, 3);
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, 0, 0, 0, 0);
    newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, list_area, 0, 0, 0, 0, 0, 0);
    newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, -1, 0, NEWT_GRID_FLAG_GROWX);
    WindowedForm window(grid, title);

    // Going back from the confirmation runs the same form again, focus still on "Cancel".
    while (window.run() == cancel) {
        if (Cancel()) {
            return -1;
        }
    }
    return static_cast<int>(reinterpret_cast<intptr_t>(newtListboxGetCurrent(listbox)));
}
