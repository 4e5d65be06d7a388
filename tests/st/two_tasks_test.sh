#!/usr/bin/env bash
# A two-task program as a user builds it: scripts/plc-build turns examples/two_tasks.st into a
# library, plchost runs it and traces both tasks' variables and the globals they share; the
# retained global keeps its value across a restart. Usage: two_tasks_test.sh PLCHOST
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
plchost=$1
name=twotaskscheck
"$root/scripts/plc-build" "$name" "$root/examples/two_tasks.st"
library=$root/build/native/lib$name.so
# The retained global is marked so in the variable list (its retain column), as a program's are.
# (index,name,type,retain,written: the program writes it too)
if ! grep -q '^[0-9]*,PLANT\.RUNS,DINT,1,1$' "$root/build/native/$name.vars.csv"; then
  echo "two_tasks: PLANT.RUNS is not listed as retained:" >&2
  cat "$root/build/native/$name.vars.csv" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"  # the retain file lies in the working directory
trace=SAMPLE.COUNT,AVERAGE.COUNT,PLANT.CPU.LEVEL,AVERAGE.MEAN,PLANT.RUNS
run() { "$plchost" "$library" --trace "$trace" --cycles 30 --quiet --csv /dev/stdout; }
first=$(run)
second=$(run)
# Rows: tick,time_s,SAMPLE.COUNT,AVERAGE.COUNT,LEVEL,MEAN,RUNS. In the cycle of tick t the fast
# task has run t times and the slow one t/5 times (rounded down), whichever cycles were traced;
# the mean of the levels 1..5, 6,0,1,2,3, ... over each slow period is checked as computed.
check() {
  awk -F, -v runs_before="$2" '
    NR > 1 && $1 ~ /^[0-9]+$/ {
      rows++
      if ($3 != $1) { print "tick " $1 ": SAMPLE.COUNT " $3 ", wanted " $1; bad = 1 }
      if ($4 != int($1 / 5)) { print "tick " $1 ": AVERAGE.COUNT " $4 ", wanted " int($1 / 5); bad = 1 }
      if ($5 != $1 % 7) { print "tick " $1 ": LEVEL " $5 ", wanted " $1 % 7; bad = 1 }
      if ($7 != runs_before + int($1 / 5)) { print "tick " $1 ": RUNS " $7 ", wanted " runs_before + int($1 / 5); bad = 1 }
      if ($1 == 5 && $6 != 3) { print "tick 5: MEAN " $6 ", wanted 3 (15 / 5)"; bad = 1 }
      last = $1
    }
    END {
      if (rows < 10 || last < 25) { print "only " rows " rows, the last at tick " last; bad = 1 }
      exit bad
    }' <<<"$1" || { echo "two_tasks: run $3 traced wrongly:" >&2; echo "$1" >&2; exit 1; }
}
check "$first" 0 1
# The first run ends with 6 slow runs (ticks 5 to 30; its final cycle, tick 31, runs only FAST).
check "$second" 6 2
echo "two_tasks: both tasks run at their intervals and share their globals"
