#include "hdcd/convert/cancel.h"

namespace tq::hdcd {

volatile std::sig_atomic_t cancel_requested = 0;

void on_sigint(int) { cancel_requested = 1; }

void install_sigint_handler() {
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace tq::hdcd
