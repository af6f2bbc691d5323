#!/usr/bin/env bash
# The main job: builds everything, generates the wave files when they are missing and renders
# the demo patch to out/demo.wav (and its oscilloscope's panel to docs/demo-scope.png), the
# hard-sync demo to out/hard-sync.wav and the polyphonic MIDI demo to out/poly-demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake --build build
modhost=build/tools/modhost/modhost
[ -f patches/waves/00.zemow ] || "$modhost" make-waves patches/waves
"$modhost" render patches/demo.json -o out/demo.wav --scope scope=docs/demo-scope.png --scale 3
"$modhost" render patches/hard-sync.json -o out/hard-sync.wav
"$modhost" render patches/poly-demo.json -o out/poly-demo.wav
