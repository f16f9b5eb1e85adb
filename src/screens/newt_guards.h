#pragma once

#include <newt.h>

#include <cstdlib>

/// newt takes many texts as non-const; it does not change them. The one place for that cast.
inline char* newt_text(const char* text) {
    return const_cast<char*>(text);
}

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
