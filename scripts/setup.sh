#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing) and configures the build.
# Usage: scripts/setup.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ g++-multilib ccache pkg-config binutils python3
          clang clang-format libclang-rt-14-dev
          libgtest-dev libbenchmark-dev
          libsndfile1-dev libkissfft-dev nlohmann-json3-dev libcli11-dev libcairo2-dev
          openttd-openmsx midicsv sox libjack-jackd2-dev jackd2 liblo-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  # jackd2 asks whether to allow real-time priority; the tests run it without.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

build=${1:-build}
shift || true
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
fi
