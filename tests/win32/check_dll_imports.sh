#!/usr/bin/env bash
# Checks the DLLs of a win32 build: each imports nothing but KERNEL32, WINMM and the C runtime
# (msvcrt), and exports only undecorated C names (no C++ mangling, no stdcall @N suffix).
#   check_dll_imports.sh OBJDUMP DLL_DIR REQUIRED_DLL...
# The required DLLs must be present; every other DLL in DLL_DIR is checked as well.
set -uo pipefail

objdump=$1
dir=$2
shift 2
status=0

for name in "$@"; do
  [ -f "$dir/$name" ] || { echo "missing: $dir/$name"; status=1; }
done

shopt -s nullglob
dlls=("$dir"/*.dll)
[ ${#dlls[@]} -gt 0 ] || { echo "no DLLs in $dir"; exit 1; }

for dll in "${dlls[@]}"; do
  dump=$("$objdump" -p "$dll") || { echo "$dll: objdump failed"; status=1; continue; }
  imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")
  while read -r imported; do
    case "${imported,,}" in
      kernel32.dll | winmm.dll | msvcrt.dll) ;;
      *) echo "$(basename "$dll"): imports $imported"; status=1 ;;
    esac
  done <<<"$imports"
  grep -qix "kernel32.dll" <<<"$imports" || { echo "$(basename "$dll"): no KERNEL32 import"; status=1; }
  # The export names follow the "[Ordinal/Name Pointer] Table" heading, one "[ n] name" a line.
  exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/{s/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p}' <<<"$dump")
  [ -n "$exports" ] || { echo "$(basename "$dll"): exports nothing"; status=1; }
  while read -r exported; do
    [ -z "$exported" ] && continue
    if ! [[ $exported =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || [[ $exported == _Z* ]]; then
      echo "$(basename "$dll"): decorated export $exported"
      status=1
    fi
  done <<<"$exports"
  echo "$(basename "$dll"): $(wc -l <<<"$exports") exports, imports $(tr '\n' ' ' <<<"$imports")"
done

exit $status
