#!/usr/bin/env bash
# The README's tutorial as a user runs it: scripts/plc-build turns examples/blinker.st into a
# library in one command, and plchost runs it; LAMP must blink. Usage: tutorial_test.sh PLCHOST
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
plchost=$1
name=tutorialcheck  # a name of its own, so that the tutorial's own blinker is left alone
"$root/scripts/plc-build" "$name" "$root/examples/blinker.st"
library=$root/build/native/lib$name.so
beside=$root/build/native/$name
[[ -f $library && -f $beside.vars.csv && -f $beside.interface.json ]] || {
  echo "tutorial: plc-build wrote no library, variable list and interface description" >&2
  exit 1
}
output=$("$plchost" "$library" --trace LAMP,TIMER.Q --cycles 30 --quiet --csv /dev/stdout)
# LAMP (the third column, after tick and time_s) must have been both FALSE and TRUE within 30 cycles of 50 ms.
lamp_values=$(awk -F, 'NR > 1 && $1 ~ /^[0-9]+$/ { print $3 }' <<<"$output" | sort -u | tr '\n' ' ')
if [[ $lamp_values != "FALSE TRUE " ]]; then
  echo "tutorial: LAMP took the values '$lamp_values' in 30 cycles; wanted FALSE and TRUE" >&2
  echo "$output" >&2
  exit 1
fi
# The README's test file of the blinker, on virtual time.
if ! tests=$("$plchost" "$library" --test "$root/examples/blinker.test"); then
  echo "tutorial: examples/blinker.test failed:" >&2
  echo "$tests" >&2
  exit 1
fi
echo "tutorial: LAMP blinks"
