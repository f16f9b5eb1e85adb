#include "screens/action_list.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "common/run_state.h"
#include "screens/button_window.h"
#include "screens/choice.h"
#include "screens/dialogs.h"
#include "screens/newt_guards.h"
#include "screens/screen_mode.h"
#include "screens/scrolled_text.h"
#include "screens/window.h"
#include "screens/window_sizes.h"

namespace {

constexpr int kListWidth = 30;
constexpr int kListBoxRows = 2;
constexpr int kFillerColumns = 2;
constexpr int kCancel = 2;  // after the list and "Next >"

// The sub-form that the last listBoxGrid made: the form knows the list box by it.
newtComponent last_list_form = nullptr;

int count_entries(const list_s* list) {
    int count = 0;
    while (list[count].name != nullptr) {
        ++count;
    }
    return count;
}

}  // namespace

newtGrid listBoxGrid(newtComponent* pListBox, int height, int list_width, const list_s* list,
                     const char* current) {
    int count = count_entries(list);
    newtComponent scrollbar = nullptr;
    if (count > height) {
        scrollbar =
            newtVerticalScrollbar(-1, -1, height, NEWT_COLORSET_CHECKBOX, NEWT_COLORSET_ACTLISTBOX);
    }
    newtComponent subform = newtForm(scrollbar, nullptr, 0);
    newtFormSetHeight(subform, height);
    last_list_form = subform;

    for (int i = 0; i < count; ++i) {
        // The id travels as the entry's data pointer, a key that nothing dereferences.
        (void)newtListboxAppendEntry(
            *pListBox, list[i].name,
            // NOLINTNEXTLINE(performance-no-int-to-ptr): newt's keys are pointers; never followed
            reinterpret_cast<const void*>(static_cast<intptr_t>(list[i].id)));
        if (current != nullptr && strcmp(list[i].name, current) == 0) {
            newtListboxSetCurrent(*pListBox, i);
        }
    }
    newtFormAddComponent(subform, *pListBox);
    if (list_width != 0) {
        newtFormSetWidth(subform, list_width + 10);
    }

    newtComponent right = scrollbar;
    if (right == nullptr) {
        right = newtTextbox(-1, -1, kFillerColumns, height, 0);
    }
    return newtGridHCloseStacked(NEWT_GRID_COMPONENT, subform, NEWT_GRID_COMPONENT, right,
                                 NEWT_GRID_EMPTY);
}

int scrSelectAction(const char* title, const char* text, const list_s* types, int def) {
    const std::string text_buf = window_text(text);
    int count = count_entries(types);
    if (!innewt) {
        return 1;
    }
    // An index outside the list highlights nothing in particular (the first entry).
    const char* current = def >= 0 && def < count ? types[def].name : nullptr;
    ScrolledText body(text_buf.c_str(), width - 2, 0, 0);
    Window window(title, [&](Window& built) {
        newtGridElement type = NEWT_GRID_EMPTY;
        void* cell = body.build(text_rows_left(kChoiceRowsAroundText + count + 1), &type);
        built.scrolled(&body);
        newtComponent listbox = newtListbox(0, 0, kListBoxRows, NEWT_FLAG_RETURNEXIT);
        newtGrid list_area = listBoxGrid(&listbox, count + 1, kListWidth, types, current);
        newtComponent next = nullptr;
        newtComponent cancel = nullptr;
        newtGrid buttons = installButtons(width, &next, &cancel);
        built.focusable(listbox, last_list_form);
        built.focusable(next);
        built.focusable(cancel);
        built.keep_list(listbox);
        return text_above_buttons(type, cell, buttons, list_area, 0);
    });

    // Going back from the confirmation runs the same form again, focus still on "Cancel".
    while (window.run() == kCancel) {
        if (Cancel()) {
            return -1;
        }
    }
    return static_cast<int>(reinterpret_cast<intptr_t>(newtListboxGetCurrent(window.list())));
}
