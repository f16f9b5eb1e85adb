// Loaded into the installer with LD_PRELOAD by the signal tests: sends the installer
// SIGNAL_BEFORE_SIGNO (SIGTERM by default) as it starts the first command that holds
// SIGNAL_BEFORE_COMMAND, so that the signal lands at one exact point between two commands: the
// one before has ended, the shell of this one is being started.
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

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

// The installer starts its commands as "sh -c CMD".
extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
    using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                          const posix_spawnattr_t*, char* const[], char* const[]);
    static const auto real = reinterpret_cast<Spawn>(dlsym(RTLD_NEXT, "posix_spawn"));
    if (argv[0] != nullptr && argv[1] != nullptr && std::strcmp(argv[1], "-c") == 0 &&
        argv[2] != nullptr) {
        signal_if_due(argv[2]);
    }
    return real(pid, path, actions, attr, argv, envp);
}
