#pragma once

// The open windows, bottom to top, so that the screen can be laid out again: when the
// terminal's size changes, every open window is taken down (topmost first), the screen is
// sized afresh with its header and help line, and the windows are put up again (bottom first)
// for the new size, each as it was left. While the terminal is smaller than the screens need,
// a notice asking to enlarge it stands in their place.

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
/// With `wait`, when the terminal is too small it waits (taking every key as no answer)
/// until it is large enough, and also puts up windows that wait behind the notice; without,
/// it leaves the notice and returns, for the next call to put the windows up again.
void follow_terminal_size(bool wait);

/// Lays the screen out again now, as follow_terminal_size does.
void relayout_screen(bool wait);
