#pragma once

#include "common/install_action.h"

/// What one back-end run shares with the progress reader.
struct progress_data {
    char message[4096];    ///< step text of the latest progress line; read by nobody
    int progress;          ///< overall percentage last handed to the scale
    int num_parts;         ///< runs sharing one scale: 1, or 2 for an upgrade
    int part;              ///< which of those runs this is, from 0
    int done;              ///< reset before each run, otherwise unused
    installAction action;  ///< its action word titles the scale window
    void* data;            ///< the simple progress window, or null: then nothing is drawn
};
