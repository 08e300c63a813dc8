#!/bin/sh
# A NEW of known slowness for `parsum-sweep ab` (a test and a measurement of
# what ab finds, never a result): runs the test build's parsum-sweep-slowed
# named by SLOWED_SWEEP with every kernel made SLOWDOWN times slower
# (default 1.1).
#   SLOWED_SWEEP=build/tests/parsum-sweep-slowed SLOWDOWN=1.1 \
#     build/parsum-sweep ab build/parsum-sweep tests/slowed_sweep.sh ...
PARSUM_TEST_SLOWDOWN="${SLOWDOWN:-1.1}" exec "${SLOWED_SWEEP:?set SLOWED_SWEEP to a parsum-sweep-slowed}" "$@"
