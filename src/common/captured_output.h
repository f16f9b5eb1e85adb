#pragma once

#include <cstdlib>
#include <cstring>
#include <utility>

/// Owns the output that a command runner captured (a malloc'd block, or nothing) and frees it
/// when it goes, so that no path of a caller has to.
class CapturedOutput {
  public:
    CapturedOutput() = default;
    /// Takes over `text`, a block from malloc, or null.
    explicit CapturedOutput(char* text) : text_(text) {}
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

    /// Gives the block up (null when there is none): its new owner frees it.
    [[nodiscard]] char* release() { return std::exchange(text_, nullptr); }

    /// Makes the block its first `kept` bytes, then the `len` bytes of `chunk` and a zero byte,
    /// reallocated to exactly that size. False when it cannot grow: the block, if there is one,
    /// then ends after its first `kept` bytes.
    bool put(size_t kept, const char* chunk, size_t len) {
        char* grown = static_cast<char*>(realloc(text_, kept + len + 1));
        if (grown == nullptr) {
            if (text_ != nullptr) {
                text_[kept] = '\0';
            }
            return false;
        }
        memcpy(grown + kept, chunk, len);
        grown[kept + len] = '\0';
        text_ = grown;
        return true;
    }

    void reset() {
        free(text_);
        text_ = nullptr;
    }

  private:
    char* text_ = nullptr;
};
