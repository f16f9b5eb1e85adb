#pragma once
// What the progress reader reports a back-end phase to (one run, or an upgrade's two sharing
// one scale). The reader says what happened; the sink decides what, if anything, to show. The
// screens show a scale window (screens/progress_windows.h); an unattended run shows nothing.

#include <cstddef>

#include "common/install_action.h"

class ProgressSink {
  public:
    /// What the sink wants to hear of while the reader waits for the back-end's output.
    struct Watch {
        int fds[2] = {-1, -1};  ///< descriptors to poll for input beside the output; -1: none
        int due_in_ms = -1;     ///< when it next wants to draw (0: now); -1: it waits for nothing
    };

    ProgressSink() = default;
    ProgressSink(const ProgressSink&) = delete;
    ProgressSink& operator=(const ProgressSink&) = delete;
    virtual ~ProgressSink() = default;

    /// The phase's first run starts.
    virtual void phase_started(installAction act) = 0;
    /// A progress line put the phase at `percent` overall.
    virtual void progress_moved(int percent) = 0;
    /// A run's output ended; how the run ended is handled next.
    virtual void output_ended() = 0;
    /// The phase's last run ended. Not reported when a run's end could not be told.
    virtual void phase_ended() = 0;

    /// Asked again before every wait.
    virtual Watch watch() const = 0;
    /// poll's `revents` for watch().fds[which]. False: that descriptor is left out for the
    /// rest of the run (one that is gone would wake every poll).
    virtual bool heard(size_t which, short revents) = 0;
    /// The time that watch() asked for has come.
    virtual void due() = 0;
};

/// The unattended run's sink: the wait notice printed before the phase is all it says.
class NoProgressShown final : public ProgressSink {
  public:
    void phase_started(installAction) override {}
    void progress_moved(int) override {}
    void output_ended() override {}
    void phase_ended() override {}
    Watch watch() const override { return {}; }
    bool heard(size_t, short) override { return false; }
    void due() override {}
};
