#!/usr/bin/env bash
# The main job: builds everything, generates the wave files when they are missing and renders
# the demo patch to out/demo.wav and the hard-sync demo to out/hard-sync.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake --build build
modhost=build/tools/modhost/modhost
[ -f patches/waves/00.zemow ] || "$modhost" make-waves patches/waves
"$modhost" render patches/demo.json -o out/demo.wav
"$modhost" render patches/hard-sync.json -o out/hard-sync.wav
