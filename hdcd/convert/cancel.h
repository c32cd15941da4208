// Ctrl+C (and a SIGTERM or SIGHUP) during a job: the handler only raises a
// flag that the jobs read between blocks.
#pragma once

#include <csignal>

namespace tq::hdcd {

// 1 once one of the signals arrived; written only by on_sigint (and cleared
// by the jobs that start a pass).
extern volatile std::sig_atomic_t cancel_requested;
// The signal that set cancel_requested (SIGINT, SIGTERM or SIGHUP).
extern volatile std::sig_atomic_t cancel_signal;

void on_sigint(int signal_number);

// Installs on_sigint for SIGINT, SIGTERM and SIGHUP (a second signal in the
// same pass removes the temporary output and ends the process), with
// interrupted reads and writes restarted rather than failing, so a signal
// never looks like the end of the input. A signal that is ignored (as under nohup) stays ignored.
void install_cancel_handlers();

// The exit code of a run cancelled before any output existed: 128 + the
// signal's number (130 for Ctrl+C).
int cancelled_exit_code();

}  // namespace tq::hdcd
