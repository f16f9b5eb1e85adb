#pragma once

#include <newt.h>

#include <cstdlib>

/// newt takes many texts as non-const; it does not change them. The one place for that cast.
inline char* newt_text(const char* text) {
    return const_cast<char*>(text);
}

/// A form in a centred window around a grid. Destruction destroys the form (and every
/// component in it) and then pops the window, so no path can do one without the other.
class WindowedForm {
  public:
    /// Adds the grid's components to a new form, opens the window titled `title` around the
    /// grid and frees the grid; the components stay in the form.
    WindowedForm(newtGrid grid, const char* title) : form_(newtForm(nullptr, nullptr, 0)) {
        newtGridAddComponentsToForm(grid, form_, 1);
        newtGridWrappedWindow(grid, newt_text(title));
        newtGridFree(grid, 1);
    }
    ~WindowedForm() {
        newtFormDestroy(form_);
        newtPopWindow();
    }
    WindowedForm(const WindowedForm&) = delete;
    WindowedForm& operator=(const WindowedForm&) = delete;

    newtComponent form() const { return form_; }

    /// Runs the form until a component or key ends it; returns that component (null for
    /// Escape, the form itself for F12).
    newtComponent run() const { return newtRunForm(form_); }

  private:
    newtComponent form_;
};

/// A reflowed text for newt, released with free() as newt allocated it.
class ReflowedText {
  public:
    ReflowedText(const char* text, int width, int flex_down, int flex_up)
        : text_(newtReflowText(newt_text(text), width, flex_down, flex_up, &width_, &height_)) {}
    // width_ and height_ are declared first: newtReflowText fills them while text_ is made.
    ~ReflowedText() { free(text_); }
    ReflowedText(const ReflowedText&) = delete;
    ReflowedText& operator=(const ReflowedText&) = delete;

    const char* text() const { return text_; }
    int width() const { return width_; }
    int height() const { return height_; }

  private:
    int width_ = 0;
    int height_ = 0;
    char* text_;
};
