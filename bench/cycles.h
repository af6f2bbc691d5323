// Cycles per sample from the clock the core actually runs at, measured in the same process:
// a chain of dependent one-cycle integer adds takes one cycle per add on every x86-64 core.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace bench {

// Effective core clock in Hz (measured once, the first time it is asked for).
double coreClockHz();

// Sets the counters every signal benchmark reports: ns/sample and cycles/sample.
void reportPerSample(benchmark::State& state, int64_t samplesPerIteration);
// The same per unit of other work: ns/<unit> and cycles/<unit> (for example "message").
void reportPer(benchmark::State& state, int64_t itemsPerIteration, const std::string& unit);

// Latency of a dependent float add in cycles, measured once: above 2.5 the core is of the class
// the limits call A3 (add 3, multiply 3), else A2.
double floatAddCycles();

// reportPerSample, plus the routine's limit in cycles per sample for A3 cores (the class these
// machines are taken to be), the target (1.5 times the limit) and the measured add latency.
void reportAgainst(benchmark::State& state, int64_t samplesPerIteration, double limitA3);

} // namespace bench
