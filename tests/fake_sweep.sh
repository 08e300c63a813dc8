#!/bin/sh
# A stand-in for parsum-sweep that ab's end-to-end tests drive: it answers
# --version as told and prints a recorded sweep's JSON for a run. Told by:
#   FAKE_NAME     the program name --version gives (default parsum-sweep)
#   FAKE_SCHEMA   the JSON schema it claims (default 2)
#   FAKE_KERNELS  its kernels (default sum,sum_par,sum_loc_cpp)
#   FAKE_JSON     the file a run prints
#   FAKE_SLEEP    seconds a run takes before printing (default 0)
#   FAKE_COUNTER  a file counting its runs; with FAKE_FAIL_AT=K the K-th
#                 run fails with exit status 3 and "fake: out of memory"
if [ "$1" = "--version" ]; then
  printf '%s 0.0.fake\njson schema %s\nkernels: %s\n' \
    "${FAKE_NAME:-parsum-sweep}" "${FAKE_SCHEMA:-2}" \
    "${FAKE_KERNELS:-sum,sum_par,sum_loc_cpp}"
  exit 0
fi
if [ -n "$FAKE_COUNTER" ]; then
  n=$(( $(cat "$FAKE_COUNTER" 2>/dev/null || echo 0) + 1 ))
  echo "$n" > "$FAKE_COUNTER"
  if [ "$n" = "${FAKE_FAIL_AT:-0}" ]; then
    echo "fake: measuring" >&2
    echo "fake: out of memory" >&2
    exit 3
  fi
fi
sleep "${FAKE_SLEEP:-0}"
cat "$FAKE_JSON"
