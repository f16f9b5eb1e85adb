#pragma once

// The open windows, bottom to top, so that the screen can be laid out again: when the
// terminal's size changes, every open window is taken down (topmost first), the screen is
// sized afresh with its header and help line, and the windows are put up again (bottom first)
// for the new size, each as it was left. When a new size leaves the topmost window no room, a
// notice asking to enlarge the terminal stands in their place until one does. A window opened
// without a resize is put where newt puts it, whether it has room or not.

/// A window that can be put up again. A subclass opens itself with open_layer() once it can
/// build, and closes with close_layer() before it is destroyed.
class Layer {
  public:
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    /// Builds the window for the screen as it is now, and draws it.
    virtual void put_up() = 0;
    /// Keeps what the window must show again, destroys its form and pops its window.
    virtual void take_down() = 0;
    /// Whether the last put_up found room for the whole window with its frame; when not, the
    /// terminal size it needs.
    virtual bool has_room(int* cols, int* rows) const {
        (void)cols;
        (void)rows;
        return true;
    }

  protected:
    Layer() = default;
    virtual ~Layer() = default;

    /// Puts the window on top of the stack, and up when the screen is shown.
    void open_layer();
    /// Takes the window down when it is up, and off the stack; it must be the topmost.
    void close_layer();
};

/// The header line that every layout draws first, with the help line.
void remember_root_screen(const char* header);

/// Whether the windows are up: false while the notice stands in their place.
bool screen_shown();

/// Lays the screen out again when the terminal's size has changed since the last layout.
/// With `wait`, when the new size leaves the topmost window no room it waits (taking every key
/// as no answer) until a size does, and also puts up windows that wait behind the notice;
/// without, it leaves the notice and returns, for the next call to put the windows up again.
void follow_terminal_size(bool wait);

/// Lays the screen out again now, as follow_terminal_size does.
void relayout_screen(bool wait);
