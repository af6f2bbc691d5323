// Cycles per sample from the clock the core actually runs at, measured in the same process:
// a chain of dependent one-cycle integer adds takes one cycle per add on every x86-64 core.
#pragma once

#include <benchmark/benchmark.h>

namespace bench {

// Effective core clock in Hz (measured once, the first time it is asked for).
double coreClockHz();

// Sets the counters every signal benchmark reports: ns/sample and cycles/sample.
void reportPerSample(benchmark::State& state, int64_t samplesPerIteration);

} // namespace bench
