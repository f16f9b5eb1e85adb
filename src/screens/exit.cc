#include "screens/exit.h"

#include <cstdlib>

#include "common/log.h"
#include "common/run_result.h"
#include "screens/screen_mode.h"

void insExit(int errcode) {
    leave_screen_mode();
    end_run(errcode);
    write_log("Exiting with code %d\n", errcode);
    exit(errcode);
}
