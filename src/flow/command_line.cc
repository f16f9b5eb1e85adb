/*
 * Lets popt store the options straight into the run-state variables, then turns down combinations
 * that contradict each other. A variable whose option is not given keeps the value it had. Help
 * and version are only noted here and acted on by the caller afterwards, so a faulty command line
 * ends with status 2 even when it also asks for help.
 */
#include "flow/command_line.h"

#include <popt.h>

#include <cstdio>

#include "common/i18n.h"
#include "common/product.h"
#include "common/run_state.h"
#include "screens/exit.h"

// An int and not a bool, because popt stores a POPT_ARG_NONE option through a pointer to int.
int verify_release = 0;

void usage(int errCode) {
    (void)fprintf(stderr, _("%s installer %s\n"), kProductName, kProductVersion);
    (void)fputs(_("Usage: install [OPTION]\n"), stderr);
    (void)fputs(_("       -i,--install                automatic (unattended) installation or "
                  "upgrade \n"),
                stderr);
    (void)fputs(_("       -r,--remove                 automatic (unattended) removal \n"), stderr);
    (void)fputs(_("       -f,--force                  forced removing mode: skip errors and try "
                  "to do as much as possible \n"),
                stderr);
    (void)fputs(_("       -h,--help                   display this help text\n"), stderr);
    (void)fputs(_("       -v,--version                report version\n"), stderr);
    end_the_run(errCode);
}

void report_ver() {
    (void)fprintf(stderr, _("%s installation %s\n"), kProductName, kProductVersion);
    end_the_run(0);
}

void parseCmdLine(int argc, char** argv) {
    // The fourth value of each entry is 0, so popt stores the option and reads on without
    // returning. One call of poptGetNextOpt therefore handles the whole command line.
    struct poptOption options[] = {
        {"install", 'i', POPT_ARG_NONE, &unattended_install, 0, nullptr, nullptr},
        {"remove", 'r', POPT_ARG_NONE, &unattended_remove, 0, nullptr, nullptr},
        {"force", 'f', POPT_ARG_NONE, &force_mode, 0, nullptr, nullptr},
        {"help", 'h', POPT_ARG_NONE, &help, 0, nullptr, nullptr},
        {"version", 'v', POPT_ARG_NONE, &show_version, 0, nullptr, nullptr},
        {"log-path", '\0', POPT_ARG_STRING, &log_path, 0, nullptr, nullptr},
        {"check", '\0', POPT_ARG_NONE, &check_only, 0, nullptr, nullptr},
        {"result-file", '\0', POPT_ARG_STRING, &result_file, 0, nullptr, nullptr},
        {"verify-release", '\0', POPT_ARG_NONE, &verify_release, 0, nullptr, nullptr},
        POPT_TABLEEND,
    };
    poptContext context =
        poptGetContext("install", argc, const_cast<const char**>(argv), options, 0);
    (void)poptReadDefaultConfig(context, 1);

    // The context is freed before every way out, so that nothing of it is left behind.
    int rc = poptGetNextOpt(context);
    // -1 is the normal end of the options, and anything lower is an error. POPT_BADOPTION_NOALIAS
    // names the option as it was typed, not what an alias made of it.
    if (rc < -1) {
        (void)fprintf(stderr, _("%s: bad argument %s: %s\n"), progName,
                      poptBadOption(context, POPT_BADOPTION_NOALIAS), poptStrerror(rc));
        poptFreeContext(context);
        usage(2);
    }
    // No plain arguments are accepted. The text belongs to the context, so it is printed before
    // the context is freed.
    if (const char* leftover = poptGetArg(context)) {
        (void)fprintf(stderr, _("%s: bad argument %s\n"), progName, leftover);
        poptFreeContext(context);
        usage(2);
    }
    // popt stored copies for log_path and result_file, so both outlive the context.
    poptFreeContext(context);
    // Tested after all options are read, so their order on the command line does not matter.
    if (unattended_install && unattended_remove) {
        (void)fprintf(stderr,
                      _("%s: unattended installing and unattended removal cannot be performed "
                        "simultaneosly.\n"),
                      progName);
        end_the_run(2);
    }
    if (verify_release && (unattended_install || unattended_remove || check_only)) {
        (void)fprintf(stderr,
                      _("%s: --verify-release checks the installation tree alone and cannot be "
                        "combined with --install, --remove or --check.\n"),
                      progName);
        end_the_run(2);
    }
    // A check alone is of what --install would do; with --remove, of a removal.
    if (check_only && unattended_install) {
        (void)fprintf(stderr,
                      _("%s: --check cannot be combined with --install: --check alone checks "
                        "an installation or upgrade.\n"),
                      progName);
        end_the_run(2);
    }
    // A check counts as unattended too, which keeps it from entering the screens.
    if (unattended_install || unattended_remove || check_only) {
        unattended = 1;
    }
}
