#pragma once

#include <utility>

// Keys typed while nothing asks for one (a command runs, a window is being drawn) answer
// nothing, and nothing waits for a key to come. newt's own window opening reads every key
// typed before it, and after a Ctrl-L it waits for one more; the windows here are opened
// through open_without_key_reads() instead, which takes those keys without waiting.

/// Takes every key typed so far without waiting for one; a Ctrl-L among them has the next
/// refresh draw the whole screen again.
void discard_typed_keys();

/// The descriptor the keys come from, for poll().
int typed_keys_fd();

/// While a newt call runs through this, newt sees no typed key: it cannot read, nor wait for,
/// one. The keys typed before are discarded first.
class HiddenKeys {
  public:
    HiddenKeys();
    ~HiddenKeys();
    HiddenKeys(const HiddenKeys&) = delete;
    HiddenKeys& operator=(const HiddenKeys&) = delete;

  private:
    int keys_fd_;
};

/// Runs `open` (a call that opens a newt window) with the keys hidden from newt.
template <typename Open>
void open_without_key_reads(Open&& open) {
    HiddenKeys hidden;
    std::forward<Open>(open)();
}
