// Ctrl+C during a job: the handler only raises a flag that the jobs read
// between blocks.
#pragma once

#include <csignal>

namespace tq::hdcd {

// 1 once Ctrl+C arrived; written only by on_sigint (and cleared by the jobs
// that start a pass).
extern volatile std::sig_atomic_t cancel_requested;

void on_sigint(int signal_number);

// Installs on_sigint for SIGINT, one-shot (a second Ctrl+C in the same pass
// ends the process), with interrupted reads and writes restarted rather than
// failing, so a Ctrl+C never looks like the end of the input.
void install_sigint_handler();

}  // namespace tq::hdcd
