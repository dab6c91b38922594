#!/bin/sh
# The library's surface as the engine sees it: exactly the fourteen exports,
# no start routine or constructors, and no run-time dependency at all: no
# needed library and no undefined dynamic symbol. Sanitizer builds link their
# runtimes, so only the exports are checked.
set -eu
lib=$1
sanitize=${2:-}
fail=0

expected=$(cat <<'NAMES'
2230a143748f5ecbc3a89a75bf0ad747
670478f3fb3f285eeace534fbe61a03e
aa309157da5950aa53ed6075709e6e40
burst.initialize
burst.initialize.externals.2230a143748f5ecbc3a89a75bf0ad747
burst.initialize.externals.670478f3fb3f285eeace534fbe61a03e
burst.initialize.externals.aa309157da5950aa53ed6075709e6e40
burst.initialize.externals.fbc079948c97a98cd097eb9cc996cc4a
burst.initialize.statics.2230a143748f5ecbc3a89a75bf0ad747
burst.initialize.statics.670478f3fb3f285eeace534fbe61a03e
burst.initialize.statics.aa309157da5950aa53ed6075709e6e40
burst.initialize.statics.fbc079948c97a98cd097eb9cc996cc4a
burst.setup_extra
fbc079948c97a98cd097eb9cc996cc4a
NAMES
)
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
