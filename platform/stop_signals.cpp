// POSIX form of the stop requests: SIGINT, SIGTERM and SIGHUP handlers that
// only set a flag, or end the process on the second request.
#include "platform/stop_signals.h"

#include "platform/save_atomic.h"

#include <signal.h>
#include <unistd.h>

namespace {

// The signal of the first request, 0 while none has arrived. Written only by
// the handler, which all three signals block while it runs.
volatile sig_atomic_t s_stop_signal = 0;

void on_stop_signal(int signal) {
    if (s_stop_signal != 0) plat_stop_now(128 + signal);
    s_stop_signal = signal;
}

}  // namespace

void plat_stop_signals_install() {
    struct sigaction action{};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    action.sa_flags = SA_RESTART;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int signal : signals) {
        // A signal the starter chose to ignore (a background job of a
        // script, a run under nohup) stays ignored.
        struct sigaction before{};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

int plat_stop_requested() {
    const int signal = s_stop_signal;
    return signal != 0 ? 128 + signal : 0;
}

const char* plat_stop_name() {
    const int signal = s_stop_signal;
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "";
    }
}

void plat_stop_now(int code) {
    // Outputs and replacements under way are given up: their targets keep
    // what they held, and no temporary file is left behind.
    file_temporaries_remove();
    _exit(code);
}
