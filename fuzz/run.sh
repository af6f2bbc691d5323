#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/, runs every saved regression input once,
# then fuzzes each target for the given number of seconds (default 30) from fuzz/corpus/<target>.
# New crashes land in build-fuzz/crashes/<target>/; keep each fixed one in
# fuzz/regressions/<target>/ so that it runs on every later call.
set -euo pipefail
seconds=${1:-30}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${ZEMO_FUZZ_BUILD:-$root/build-fuzz}
command -v clang++ >/dev/null || { echo "fuzz: clang++ not found"; exit 1; }

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DZEMO_PLUGIN_DIR="${ZEMO_FUZZ_PLUGINS:-$root/build/plugins}" >/dev/null
ninja -C "$build" -j2 fuzz_patch fuzz_description fuzz_midi fuzz_wave fuzz_pattern fuzz_state >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for target in patch description midi wave pattern state; do
  exe="$build/fuzz_$target"
  max_len=65536
  [ "$target" = wave ] && max_len=600000
  regressions=("$here/regressions/$target"/*)
  if [ -e "${regressions[0]}" ]; then
    echo "fuzz_$target: ${#regressions[@]} regression inputs"
    "$exe" -runs=0 "${regressions[@]}" >"$build/$target-regressions.log" 2>&1 ||
      { echo "fuzz_$target: a regression input fails again, see $build/$target-regressions.log"; status=1; }
  fi
  corpus="$build/corpus/$target"
  crashes="$build/crashes/$target"
  mkdir -p "$corpus" "$crashes"
  cp -n "$here/corpus/$target"/* "$corpus"/ 2>/dev/null || true
  if [ "$target" = wave ] && [ ! -e "$corpus/valid.zemow" ]; then
    # A well-formed wave file (format number 2 in element 3) is too big to keep in git.
    python3 -c "import struct,sys,math; h=[0,0,0,2.0,0,0,0,0]; b=[0.0]*(4360-8); z=[math.sin(2*math.pi*i/2048) for i in range(2048)]*60; sys.stdout.buffer.write(struct.pack('<127240f',*(h+b+z)))" >"$corpus/valid.zemow"
  fi
  if [ "$target" = pattern ] && [ ! -e "$corpus/current.x16" ]; then
    # Both complete forms of a pattern file: 9360 floats with the marker, and 520 floats.
    python3 -c "import struct,sys; v=[2.0]+[((i*7)%24)*0.01 for i in range(1,9360)]; sys.stdout.buffer.write(struct.pack('<9360f',*v))" >"$corpus/current.x16"
    python3 -c "import struct,sys; v=[(i%12)*0.05 for i in range(520)]; sys.stdout.buffer.write(struct.pack('<520f',*v))" >"$corpus/earlier.x16"
  fi
  echo "fuzz_$target: ${seconds} s"
  if ! "$exe" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$crashes/" "$corpus" >"$build/$target.log" 2>&1; then
    echo "fuzz_$target: found a fault, see $build/$target.log and $crashes/"
    status=1
  fi
done
exit $status
