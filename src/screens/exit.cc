#include "screens/exit.h"

#include <newt.h>

#include <cstdlib>

#include "common/log.h"
#include "common/run_state.h"
#include "screens/console_level.h"

void insExit(int errcode) {
    if (innewt) {
        newtFinished();
        restore_console_level();
    }
    write_log("Exiting with code %d\n", errcode);
    exit(errcode);
}
