#!/usr/bin/env bash
# examples/plant.st as a user builds it: scripts/plc-build makes the library and its variable list,
# whose located rows are where the HMI and the remote I/O find them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
name=plantcheck
"$root/scripts/plc-build" "$name" "$root/examples/plant.st"
list=$root/build/native/$name.vars.csv
test -f "$root/build/native/lib$name.so"
for row in 'PLANT.CELL.START_BUTTON,BOOL,,%IX0.0,,' 'PLANT.CELL.LEVEL_RAW,INT,,%IW0,,' \
           'PLANT.CELL.HEATER,BOOL,,%QX0.0,1,' 'PLANT.CELL.VALVE_BITS,WORD,,%QW0,1,' \
           'MAIN.VALVES[8].Q,BOOL,,,1,' 'PLANT.RECIPES[3].HOLD,TIME,,,,' \
           'PLANT.BATCH_MODE,DINT,,,1,IDLE=0;FILL=1;HEAT=2;DRAIN=3' 'PLANT.BATCHES,UINT,1,,1,'; do
  grep -qF ",$row" "$list" || { echo "plant: no row '$row' in $list" >&2; exit 1; }
done
echo "plant: built with its located variables, arrays, structures and enumeration in the list"
