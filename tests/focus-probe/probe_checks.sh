# Sourced by the probe's desktop tests: a work folder and child processes stopped by pid on exit,
# `expect`, which counts failures for the script's last line, `((failures == 0))`, `record`, the probe's
# expected record, and `await_record`, which asks `$probe` until it gives that record.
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
record() {  # record TITLE PID NAME PATH CATEGORY CURATED URL
  printf '{"Title": "%s", "Curated_title": "%s", "Doc": "%s", "URL": "%s", "Owner": {"Pid": %s, "Name": "%s", "Path": "%s"}, "App_cat_nb": %s}' \
    "$1" "$6" "$6" "$7" "$2" "$3" "$4" "$5"
}
# await_record NAME EXPECTED: the desktop works on its own time; the probe is asked until it agrees.
await_record() {
  local out=
  for _ in $(seq 300); do
    out=$("$probe" 2>&1) || true
    [[ $out == "$2" ]] && break
    sleep 0.1
  done
  expect "$1" "$out" "$2"
}
