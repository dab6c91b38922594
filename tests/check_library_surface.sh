#!/bin/sh
# SPDX-License-Identifier: MIT
# The library's surface as the engine sees it: exactly the exports of the
# module definition file the Windows DLL is linked with (made from the public
# header), no start routine or constructors, and no run-time dependency at all: no
# needed library and no undefined dynamic symbol, in every build (the
# instrumented copies that sanitizer builds test are not checked here).
set -eu
lib=$1
definitions=$2
tools=${3:-}  # the binutils prefix of a cross build, e.g. aarch64-linux-gnu-
fail=0

# The names of the module definition file: burst.initialize, burst.setup_extra
# and, for each job, its entry (the hash itself, 32 hex digits), binding and
# static initialiser; nothing else.
expected=$(sed -n 's/^ *"\(.*\)"$/\1/p' "$definitions" | LC_ALL=C sort)
whole=$(printf '%s\n' burst.initialize burst.setup_extra)
for hash in $(echo "$expected" | grep -E '^[0-9a-f]{32}$'); do
  whole=$(printf '%s\n' "$whole" "$hash" "burst.initialize.externals.$hash" "burst.initialize.statics.$hash")
done
if [ "$(echo "$whole" | LC_ALL=C sort)" != "$expected" ]; then
  echo "$definitions does not hold the two exports and three for each job:"; echo "$expected"; exit 1
fi
count=$(echo "$expected" | wc -l)
exported=$("${tools}nm" -D --defined-only "$lib" | awk '{print $3}' | LC_ALL=C sort)
if [ "$exported" != "$expected" ]; then
  echo "exports differ from the $count of $definitions:"; echo "$exported"; fail=1
fi
needed=$("${tools}readelf" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [ -n "$needed" ]; then
  echo "run-time dependencies:"; echo "$needed"; fail=1
fi
undefined=$("${tools}nm" -D --undefined-only "$lib" | awk '{print $NF}')
if [ -n "$undefined" ]; then
  echo "undefined dynamic symbols:"; echo "$undefined"; fail=1
fi
if "${tools}readelf" -S -W "$lib" | grep -E '\.(init_array|ctors|init)\b' >/dev/null; then
  echo "the library has start-up code:"; "${tools}readelf" -S -W "$lib" | grep -E '\.(init_array|ctors|init)\b'; fail=1
fi
# Fused multiply-adds: x86's vfmadd... family, AArch64's fmadd, fmsub, fnmadd,
# fnmsub, fmla and fmls (scalar and vector).
fused='\bv?f(n)?m(add|sub)[0-9a-z]*\b|\bfml[as]\b'
if "${tools}objdump" -d --no-show-raw-insn "$lib" | grep -E "$fused" >/dev/null; then
  echo "fused multiply-add in the library:"; "${tools}objdump" -d "$lib" | grep -E "$fused" | head; fail=1
fi
[ $fail = 0 ] && echo "library surface: $count exports, no dependency, code as expected"
exit $fail
