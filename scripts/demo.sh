#!/usr/bin/env bash
# The main job: builds everything and shows what the host layer sees in every plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake --build build
for lib in build/plugins/*.so; do
  build/tools/modhost/modhost info "$lib"
  echo
done
