#include "cycles.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace bench {

static double measureOnce() {
    constexpr int64_t rounds = 20'000'000;
    uint64_t x = 0;
    auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < rounds; ++i) {
        // Ten dependent adds per round; the loop counter runs beside them for free.
        asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                     "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                     : "+r"(x));
    }
    auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(x);
    double seconds = std::chrono::duration<double>(end - start).count();
    return static_cast<double>(rounds) * 10.0 / seconds;
}

double coreClockHz() {
    static const double hz = [] {
        double best = 0.0;
        for (int i = 0; i < 5; ++i)
            best = std::max(best, measureOnce());
        return best;
    }();
    return hz;
}

void reportPerSample(benchmark::State& state, int64_t samplesPerIteration) {
    int64_t samples = static_cast<int64_t>(state.iterations()) * samplesPerIteration;
    state.SetItemsProcessed(samples);
    // Both counters divide the run's time by the samples processed.
    state.counters["ns/sample"] =
        benchmark::Counter(static_cast<double>(samples) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["cycles/sample"] =
        benchmark::Counter(static_cast<double>(samples) / coreClockHz(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["GHz"] = coreClockHz() * 1e-9;
}

} // namespace bench
