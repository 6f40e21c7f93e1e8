#pragma once
// The native messaging host that the companion extension talks to.

namespace tabfinch {

// Runs the host loop on standard input and output; returns the exit status.
int run_native_host();

}  // namespace tabfinch
