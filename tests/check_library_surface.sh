#!/bin/sh
# The library's surface as the engine sees it: exactly the fourteen exports,
# no start routine or constructors, and no run-time dependency at all: no
# needed library and no undefined dynamic symbol. Sanitizer builds link their
# runtimes, so only the exports are checked.
set -eu
lib=$1
definitions=$2
sanitize=${3:-}
fail=0

# The fourteen names, from the module definition file the Windows DLL is linked with.
expected=$(sed -n 's/^ *"\(.*\)"$/\1/p' "$definitions" | LC_ALL=C sort)
if [ "$(echo "$expected" | wc -l)" -ne 14 ]; then
  echo "expected fourteen names in $definitions"; exit 1
fi
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | LC_ALL=C sort)
if [ -z "$sanitize" ]; then
  if [ "$exported" != "$expected" ]; then
    echo "exports differ from the fourteen:"; echo "$exported"; fail=1
  fi
  needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  if [ -n "$needed" ]; then
    echo "run-time dependencies:"; echo "$needed"; fail=1
  fi
  undefined=$(nm -D --undefined-only "$lib" | awk '{print $NF}')
  if [ -n "$undefined" ]; then
    echo "undefined dynamic symbols:"; echo "$undefined"; fail=1
  fi
  if readelf -S -W "$lib" | grep -E '\.(init_array|ctors|init)\b' >/dev/null; then
    echo "the library has start-up code:"; readelf -S -W "$lib" | grep -E '\.(init_array|ctors|init)\b'; fail=1
  fi
else
  for name in $expected; do
    echo "$exported" | grep -qx "$name" || { echo "missing export $name"; fail=1; }
  done
fi
if objdump -d --no-show-raw-insn "$lib" | grep -E '\bv?f(n)?m(add|sub)[0-9a-z]*\b' >/dev/null; then
  echo "fused multiply-add in the library:"; objdump -d "$lib" | grep -E '\bv?f(n)?m(add|sub)' | head; fail=1
fi
[ $fail = 0 ] && echo "library surface: 14 exports, no dependency, code as expected"
exit $fail
