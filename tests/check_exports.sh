#!/usr/bin/env bash
# Every plug-in exports exactly its entry points and needs nothing beyond the C/C++ runtime
# and libm.
set -u
dir=${1:?plug-in folder}
status=0
shopt -s nullglob
libs=("$dir"/*.so)
[ ${#libs[@]} -gt 0 ] || { echo "no plug-ins in $dir"; exit 1; }
for lib in "${libs[@]}"; do
  symbols=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort | tr '\n' ' ')
  case "$symbols" in
    "getModuleProperties makeModule "|"MP_GetFactory ") ;;
    *) echo "$lib exports: $symbols"; status=1 ;;
  esac
  needed=$(readelf -d "$lib" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
  for n in $needed; do
    case "$n" in
      libstdc++.so.*|libm.so.*|libgcc_s.so.*|libc.so.*|ld-linux*) ;;
      libasan.so.*|libubsan.so.*) [ "${ZEMO_SANITIZE:-OFF}" = ON ] || { echo "$lib needs $n"; status=1; } ;;
      *) echo "$lib needs $n"; status=1 ;;
    esac
  done
done
[ $status -eq 0 ] && echo "${#libs[@]} plug-ins: entry points only, runtime and libm only"
exit $status
