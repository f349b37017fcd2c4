# Sourced by the probe's desktop tests: a work folder and child processes stopped by pid on exit,
# and `expect`, which counts failures for the script's last line, `((failures == 0))`.
work=$(mktemp -d)
pids=()
stop() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop EXIT
failures=0
expect() {  # expect NAME ACTUAL EXPECTED
  if [[ $2 == "$3" ]]; then
    echo "ok   $1"
  else
    echo "FAIL $1"; echo "  got:      $2"; echo "  expected: $3"
    failures=$((failures + 1))
  fi
}
