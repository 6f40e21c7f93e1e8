#pragma once
// The update check and the command line's update gate.

namespace tabfinch {

// Runs before every command but native-host; may print a notice to standard
// error and returns the exit status that ends the process when the installed
// version is blocked (0 when the command may run).
int command_update_gate();

}  // namespace tabfinch
