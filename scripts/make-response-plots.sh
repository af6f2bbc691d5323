#!/usr/bin/env bash
# Regenerates the Filtrix response plots and tables in docs/response/ with `modhost response`.
# Builds build/tools/modhost/modhost and Filtrix first; MODHOST=path uses that binary instead
# (it finds Filtrix in the plug-in folder it was built with).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${MODHOST:-}" ]; then
  scripts/setup.sh build
  cmake --build build --target modhost Filtrix
  MODHOST=build/tools/modhost/modhost
fi
out=docs/response
mkdir -p "$out"
plot() { "$MODHOST" response Filtrix "$@"; }

plot --mode LoM --cutoff 2 4 6 8 10 --res 0 -o "$out/lom-cutoff" \
  --title "Filtrix LoM (four-stage ladder)"
plot --mode LoM --cutoff 7 --res 0 2 4 6 8 9 -o "$out/lom-res" \
  --title "Filtrix LoM (four-stage ladder)"
plot --mode SvLp SvHp SvBp SvBr --cutoff 7 --res 6 --set "SVF Poles=10" -o "$out/svf" \
  --title "Filtrix state-variable cascade, SVF Poles 10 V"
plot --mode HP --cutoff 3 5 7 9 -o "$out/hp" \
  --title "Filtrix HP (four high-pass stages)"
plot --mode LP18 LP12 LP6 --cutoff 7 --res 0 4 -o "$out/three-stage-lowpass" \
  --title "Filtrix three-stage ladder, low-pass taps"
plot --mode BP18a BP12a BP6a BP18b BP12b BP6b --cutoff 7 --res 0 -o "$out/three-stage-bandpass" \
  --title "Filtrix three-stage ladder taps through high-pass stages"
plot --mode 'LP18*' 'Mg*' 'Mgd*' 'LP18d*' 'Synthi*' 'Vcs3*' --cutoff 7 --res 6 -o "$out/oversampled" \
  --title "Filtrix oversampled modes, small signal"
