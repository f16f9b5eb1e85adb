/*
 * Passes the command line on; installer_main's result becomes the exit status.
 */
#include "flow/installer_main.h"

int main(int argc, char** argv) {
    return installer_main(argc, argv);
}
