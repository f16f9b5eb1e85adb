// Handlers whose flags signal_flags.sh must find (each write marked "found") or pass.
#include <signal.h>

#include <atomic>

namespace {

volatile int plain_volatile = 0;
int plain = 0;
volatile sig_atomic_t flag = 0;
std::atomic<int> counter{0};
struct Flags {
    volatile sig_atomic_t seen;
    int count;
} flags;

void by_sigaction(int sig) {
    plain_volatile = sig;  // found
    flag = sig;
    counter = sig;
    flags.seen = 1;
    int local = sig;
    local += 1;
}

void by_sigaction_info(int sig, siginfo_t*, void*) {
    ++plain;            // found
    flags.count = sig;  // found
    flag = 1;
}

void by_signal(int) {
    plain = 1;  // found
    ++counter;
}

}  // namespace

void install() {
    struct sigaction sa = {};
    sa.sa_handler = by_sigaction;
    (void)sigaction(SIGTERM, &sa, nullptr);
    sa.sa_sigaction = by_sigaction_info;
    (void)sigaction(SIGHUP, &sa, nullptr);
    (void)signal(SIGINT, by_signal);
}
