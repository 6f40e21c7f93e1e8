# Sourced by the shell tests: ends the processes they started, bounded, so a
# clean-up cannot hang. Each pid's process group is ended where the pid leads
# one (a helper started with setsid), else the process alone; what ignores
# TERM for 10 s is killed.
end_processes() {
  local pid
  for pid in "$@"; do
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  done
  for _ in $(seq 100); do
    local alive=0
    for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ "$alive" = 1 ] || break
    sleep 0.1
  done
  for pid in "$@"; do kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
}
