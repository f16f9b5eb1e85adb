#pragma once

/// How long the ending of a fatal signal waits for the back-end to put the host back, and then
/// for the recovery run, each: 60 seconds.
inline constexpr int kBackendSettleSeconds = 60;

/// Called before each back-end run that may change the host: from then on a fatal signal
/// (SIGTERM, SIGHUP, SIGINT) to the installer alone leaves one complete release. Its ending
/// (common/pending_signal.h) passes the signal to the running back-end, keeps reading its output
/// until it has ended, then runs "./installer-cli --logfile=LOG --recover", which undoes an
/// interrupted job or an upgrade left half done (between its two runs); each waited for at most
/// kBackendSettleSeconds. Only then is the result written, with the release the marker names.
void prepare_backend_settling();
