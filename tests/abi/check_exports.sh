#!/bin/sh
# Fails unless the built library exports exactly Qb_New, Qb_Delete, QB_C_New, QB_C_Delete and the
# extension functions of qobz_ext.h and qobz_visible.h (QbX_*), and,
# for the DLL, imports nothing but the system's own DLLs (the C++ runtime is linked in statically),
# and holds none of the code only tests use (the platform counters and faults, the processor-level
# mask, the controlled-clock movie): neither among its exports nor, where the library keeps a symbol
# table, among its local symbols. A reference-only library (QB_SIMD off) holds no fast variant either.
# With "program" in place of the build, LIBRARY is a program that ships beside the library (the qobz
# tool) and only the test-only code is looked for.
# Usage: check_exports.sh elf|pe TOOL LIBRARY [reference-only|program] (TOOL: nm for elf, objdump for pe)
set -eu
kind=$1 tool=$2 library=$3 build=${4:-}
case $kind in
  elf|pe) ;;
  *) echo "unknown kind $kind" >&2; exit 2 ;;
esac
if [ "$build" != program ]; then
  case $kind in
    elf) found=$("$tool" -D --defined-only "$library" | awk 'NF >= 3 { print $3 }' | sort) ;;
    pe) found=$("$tool" -p "$library" | awk '/^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
                                           table && NF == 0 { table = 0 }
                                           table { print $NF }' | sort) ;;
  esac
  expected=$(printf '%s\n' QB_C_Delete QB_C_New Qb_Delete Qb_New \
    QbX_GetVersion QbX_GetMovieInfo QbX_GetPosition QbX_SeekToFrame QbX_GetKeyFrames QbX_OpenStream \
    QbX_OpenFileRange QbX_GetLastError QbX_ReadVisibleSize | sort)
  if [ "$found" != "$expected" ]; then
    echo "$library exports:"
    echo "$found"
    echo "expected exactly:"
    echo "$expected"
    exit 1
  fi
  echo "$library exports exactly: $(echo $found)"

  if [ "$kind" = pe ]; then
    imports=$("$tool" -p "$library" | awk '/DLL Name:/ { print tolower($3) }' | sort -u)
    system_dlls="kernel32.dll msvcrt.dll"
    for dll in $imports; do
      case " $system_dlls " in
        *" $dll "*) ;;
        *) echo "$library imports $dll, which is not one of the system's DLLs ($system_dlls)"; exit 1 ;;
      esac
    done
    echo "$library imports only: $(echo $imports)"
  fi
fi

# Names as they appear, mangled or not, in the symbol tables of the internal test library: its
# functions and the counters and fault slot they keep. (The platform code's calls to them are empty
# inline functions in the shipped build, which an unoptimised build may still list.)
test_only='GetPlatformCounters|InjectPlatformFault|SetCpuMask|ControlledClockMovie|TheCounters|TheFaultSlot'
if [ "$build" = reference-only ]; then
  test_only="$test_only|_Shortcut|_PrefixLookup|_Lookup|_Queues|_CopyRuns|_Interleaved"
fi
case $kind in
  elf) symbols=$("$tool" "$library" 2>/dev/null || true) ;;
  pe) symbols=$("$tool" -t "$library" 2>/dev/null || true) ;;
esac
if printf '%s\n' "$symbols" | grep -Eq "$test_only"; then
  echo "$library holds code only tests use:"
  printf '%s\n' "$symbols" | grep -E "$test_only"
  exit 1
fi
if printf '%s\n' "$symbols" | grep -q 'Qb_New\|QbX_\|qobz'; then
  echo "$library holds no test-only symbol (full symbol table checked)"
else
  echo "$library keeps no symbol table; its exports hold no test-only symbol"
fi
