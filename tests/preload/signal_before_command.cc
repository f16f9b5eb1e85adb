// Loaded into the installer with LD_PRELOAD by the signal tests: sends the installer
// SIGNAL_BEFORE_SIGNO (SIGTERM by default) just before it starts the first command that holds
// SIGNAL_BEFORE_COMMAND, so that the signal lands at one exact point between two commands.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void signal_if_due(const char* command) {
    static bool sent = false;
    const char* when = std::getenv("SIGNAL_BEFORE_COMMAND");
    if (sent || when == nullptr || *when == '\0' || std::strstr(command, when) == nullptr) {
        return;
    }
    sent = true;
    const char* signo = std::getenv("SIGNAL_BEFORE_SIGNO");
    (void)kill(getpid(), signo != nullptr ? std::atoi(signo) : SIGTERM);
}

}  // namespace

extern "C" FILE* popen(const char* command, const char* mode) {
    using Popen = FILE* (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Popen>(dlsym(RTLD_NEXT, "popen"));
    signal_if_due(command);
    return real(command, mode);
}
