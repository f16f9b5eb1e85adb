#pragma once

#include <newt.h>

#include <functional>
#include <string>
#include <vector>

#include "screens/scrolled_text.h"
#include "screens/window_stack.h"

/// How a window's form ended when none of its components ended it.
inline constexpr int kEndedByEscape = -1;  ///< Escape (or another of newt's form keys)
inline constexpr int kEndedByF12 = -2;     ///< F12, which newt's forms end with themselves

/// A window that waits for the user: a form in a centred window around the grid its builder
/// makes, titled with the title cut at 4095 bytes (untitled when it is null), where newt puts
/// it. Its texts are paged only when that makes a window fit that newt could not show whole;
/// one that fits nowhere on the screen is built as newt builds it. On a new layout (a resize) it
/// is built again for the new size and keeps the focus, the highlighted list entry and how far
/// its texts were scrolled. Opens on construction, closes (form destroyed, window popped)
/// on destruction.
class Window : public Layer {
  public:
    using Builder = std::function<newtGrid(Window&)>;

    /// `rebuild` false builds once and only centres the same components again on a new
    /// layout, for components that the window cannot make afresh.
    Window(const char* title, Builder build, bool rebuild = true);
    ~Window() override;

    /// Runs the form until a component or a form key ends it: the index of the focusable
    /// component that ended it (in the order the builder named them), kEndedByEscape or
    /// kEndedByF12. Scroll keys, resizes and the notice of a too small terminal are handled
    /// on the way and end nothing.
    int run();

    /// Gives the focus to focusable `index`.
    void focus(int index);

    /// The list box of the last build, or null.
    newtComponent list() const { return list_; }

    // For the builder, at each build, in the window's order:
    /// Names a component that can take the focus or end the form; `focus_handle` is what the
    /// form knows it by when that differs (the sub-form that holds a list box).
    void focusable(newtComponent co, newtComponent focus_handle = nullptr);
    /// Names a text the scroll keys move while it scrolls (and a tab stop when it takes the
    /// focus).
    void scrolled(ScrolledText* text);
    /// Names the list box, whose highlighted entry a new build keeps.
    void keep_list(newtComponent listbox);

    /// The fewest columns the window needs whatever the screen (a window that grows with it).
    void need_columns(int cols) { needed_cols_min_ = cols; }

    void put_up() override;
    void take_down() override;
    bool has_room(int* cols, int* rows) const override;

  private:
    newtGrid build_grid();
    // The grid built for the screen as it is now, and whether the window has room there.
    newtGrid build_grid_for_screen();
    // The keys of the texts that scroll, and the cursor's place in the one that takes the focus.
    void add_text_keys();
    // A hot key of a window with a text that takes the focus: scrolls the text or moves the
    // focus; false for a key it leaves to the caller.
    bool take_focus_key(int key);
    bool titled_;
    std::string title_;
    Builder build_;
    bool rebuild_;
    newtComponent form_ = nullptr;
    newtGrid grid_ = nullptr;  // kept for a window that is not rebuilt
    std::vector<newtComponent> focusables_;
    std::vector<newtComponent> handles_;
    std::vector<ScrolledText*> texts_;
    ScrolledText* focus_text_ = nullptr;  // the text that takes the focus, if any
    newtComponent list_ = nullptr;
    void* list_current_ = nullptr;
    bool list_current_kept_ = false;
    int focus_ = -1;  // -1: the form's own first choice
    bool room_ = true;
    int needed_cols_ = 0;
    int needed_rows_ = 0;
    int needed_cols_min_ = 0;
};
