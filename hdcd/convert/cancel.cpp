#include "hdcd/convert/cancel.h"

#include <initializer_list>

#include "platform/staged_output.h"

namespace tq::hdcd {

volatile std::sig_atomic_t cancel_requested = 0;
volatile std::sig_atomic_t cancel_signal = SIGINT;

void on_sigint(int signal_number) {
    // A second signal before the job has stopped ends the run at once, as
    // the suite's cleanup handler would: the temporary output goes first.
    if (cancel_requested) platform::remove_staged_outputs_and_exit(signal_number);
    cancel_signal = signal_number;
    cancel_requested = 1;
}

void install_cancel_handlers() {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_sigint;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signal_number, &action, nullptr);
    }
}

int cancelled_exit_code() { return 128 + cancel_signal; }

}  // namespace tq::hdcd
