#pragma once
// Starting the preview browser: an argument vector, never a shell; output
// discarded; the process is not waited for.
#include <string>
#include <vector>

namespace tabfinch {

// Starts argv[0] (a path, not searched on PATH) with argv as its arguments,
// standard input, output and error connected to the null device. Returns false
// when the process could not be started.
bool _start_detached_process(const std::vector<std::string>& argv);

// One argument quoted by the usual Windows command-line rules, so that
// CommandLineToArgvW and the C runtime read it back unchanged.
std::wstring _quote_windows_argument(const std::wstring& argument);
// The whole command line: quoted arguments joined by single spaces.
std::wstring _windows_command_line(const std::vector<std::wstring>& argv);

}  // namespace tabfinch
