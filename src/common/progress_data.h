#pragma once

#include "common/install_action.h"

class ProgressSink;  // exec/progress_sink.h

/// What one back-end run shares with the progress reader.
struct progress_data {
    int progress;          ///< overall percentage last reported
    int num_parts;         ///< runs sharing one scale: 1, or 2 for an upgrade
    int part;              ///< which of those runs this is, from 0
    installAction action;  ///< its action word titles the scale window
    ProgressSink* sink;    ///< where the reader reports the phase, or null: nothing is shown
};
