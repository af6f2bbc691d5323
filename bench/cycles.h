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
// The class of the core this run measures: 3 (A3) or 2 (A2).
int coreClass();

// reportPerSample, plus the routine's limit in cycles per sample for the class of core the run
// measured (limitA3 or limitA2), the target (1.5 times that limit), the measured add latency and
// the class ("class A" 3 or 2, also printed once on stderr).
void reportAgainst(benchmark::State& state, int64_t samplesPerIteration, double limitA3,
                   double limitA2);

} // namespace bench
