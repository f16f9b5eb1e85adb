#pragma once

#include <cstdlib>
#include <utility>

/// Owns the output that a command runner captured (a malloc'd block, or nothing) and frees it
/// when it goes, so that no path of a caller has to.
class CapturedOutput {
  public:
    CapturedOutput() = default;
    ~CapturedOutput() { free(text_); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    CapturedOutput(CapturedOutput&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
    CapturedOutput& operator=(CapturedOutput&& other) noexcept {
        if (this != &other) {
            free(text_);
            text_ = std::exchange(other.text_, nullptr);
        }
        return *this;
    }

    /// Drops what is held and hands out the place for a runner's `mess`: after the call it
    /// holds that call's output, or nothing when the command printed nothing.
    char** fill() {
        reset();
        return &text_;
    }

    /// The output, or null when there is none.
    char* get() const { return text_; }

    /// The output, or "" when there is none.
    const char* text() const { return text_ != nullptr ? text_ : ""; }

    void reset() {
        free(text_);
        text_ = nullptr;
    }

  private:
    char* text_ = nullptr;
};
