# Sourced by the scripts that run Windows programs under Wine 8: a Wine
# prefix of our own under build/, kept between runs, with the null graphics
# driver (no display needed), and a warm server; and the run of a test
# program whose closing line counts its results; and the two programs that
# the Windows tests compare.
#   use_wine_prefix DIR
#   run_counted OUTPUT SECONDS COMMAND...
#   build_programs
use_wine_prefix() {
  export WINEPREFIX="$1"
  export WINEDEBUG=-all
  # No browser engine or .NET installers; a crashing program exits non-zero
  # at once instead of waiting in the crash dialog.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
  unset DISPLAY WAYLAND_DISPLAY
  if [ ! -f "$WINEPREFIX/.tabfinch-ready" ]; then
    echo "Creating the Wine prefix"
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    wine wineboot -i </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.tabfinch-ready"
  fi
  # A warm server with standard input and output detached, so that Wine's
  # background services hold no pipe of ours; one already running for this
  # prefix (after a run by hand) is used as it is.
  wineserver -p 60 </dev/null >/dev/null 2>&1 || true
  wine wineboot </dev/null >/dev/null 2>&1
}

# Runs COMMAND with its output in OUTPUT, ends the Wine server, shows the
# output, and succeeds only on a zero exit status and a closing line
# "N passed, 0 failed" with N at least 1, so a crash, a silent exit or a run
# that tested nothing never passes.
run_counted() {
  local output=$1 seconds=$2 status=0 last
  shift 2
  timeout "$seconds" "$@" </dev/null >"$output" 2>&1 || status=$?
  wineserver -k </dev/null >/dev/null 2>&1 || true
  cat "$output"
  last=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$output" | tail -n 1 || true)
  if [ "$status" -ne 0 ] || ! [[ "$last" =~ ^[1-9][0-9]*\ passed,\ 0\ failed ]]; then
    echo "exit status $status" >&2
    return 1
  fi
}

# Starts Xvfb on the first free display from FIRST on (a window under Wine
# needs its X11 driver), waits for its socket, and sets DISPLAY and xvfb
# (the server's process, for the caller's clean-up).
#   start_xvfb FIRST LOG
start_xvfb() {
  local first=$1 log=$2 n display=""
  for n in $(seq "$first" $((first + 49))); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
  done
  [ -n "$display" ] || { echo "no free X display number" >&2; return 1; }
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >"$log" 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  [ -e "/tmp/.X11-unix/X${display#:}" ] || { cat "$log" >&2; echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=$display
}

# The Windows program with its installer (scripts/build-windows-exe.sh), and
# the Linux program whose output it must match.
build_programs() {
  scripts/build-windows-exe.sh
  echo "Building the Linux program to compare with"
  cmake --preset default >/dev/null
  cmake --build --preset default --target tabfinch
}
