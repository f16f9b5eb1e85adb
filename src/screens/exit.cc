/*
 * Ends a run early: insExit closes the screens and the record first, then RunEnd is thrown.
 */
#include "screens/exit.h"

#include "common/log.h"
#include "common/run_result.h"
#include "screens/screen_mode.h"

void end_the_run(int status) {
    throw RunEnd(status);
}

void insExit(int errcode) {
    leave_screen_mode();
    end_run(errcode);
    write_log("Exiting with code %d\n", errcode);
    end_the_run(errcode);
}
