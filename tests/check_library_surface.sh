#!/bin/sh
# SPDX-License-Identifier: MIT
# The library's surface as the engine sees it: exactly the fourteen exports,
# no start routine or constructors, and no run-time dependency at all: no
# needed library and no undefined dynamic symbol, in every build (the
# instrumented copies that sanitizer builds test are not checked here).
set -eu
lib=$1
definitions=$2
tools=${3:-}  # the binutils prefix of a cross build, e.g. aarch64-linux-gnu-
fail=0

# The fourteen names, from the module definition file the Windows DLL is linked with.
expected=$(sed -n 's/^ *"\(.*\)"$/\1/p' "$definitions" | LC_ALL=C sort)
if [ "$(echo "$expected" | wc -l)" -ne 14 ]; then
  echo "expected fourteen names in $definitions"; exit 1
fi
exported=$("${tools}nm" -D --defined-only "$lib" | awk '{print $3}' | LC_ALL=C sort)
if [ "$exported" != "$expected" ]; then
  echo "exports differ from the fourteen:"; echo "$exported"; fail=1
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
[ $fail = 0 ] && echo "library surface: 14 exports, no dependency, code as expected"
exit $fail
