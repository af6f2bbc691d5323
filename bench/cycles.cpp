#include "cycles.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

namespace bench {

// Processor time, not wall time: on a shared machine the chain is not charged for the time other
// work held the core, just as the benchmarks' own per-sample figures are not.
static double measureOnce() {
    constexpr int64_t rounds = 20'000'000;
    uint64_t x = 0;
    const std::clock_t start = std::clock();
    for (int64_t i = 0; i < rounds; ++i) {
        // Ten dependent adds per round; the loop counter runs beside them for free.
        asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                     "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                     : "+r"(x));
    }
    const std::clock_t end = std::clock();
    benchmark::DoNotOptimize(x);
    double seconds = static_cast<double>(end - start) / CLOCKS_PER_SEC;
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

void reportPer(benchmark::State& state, int64_t itemsPerIteration, const std::string& unit) {
    int64_t items = static_cast<int64_t>(state.iterations()) * itemsPerIteration;
    state.SetItemsProcessed(items);
    // Both counters divide the run's time by the items processed.
    state.counters["ns/" + unit] =
        benchmark::Counter(static_cast<double>(items) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["cycles/" + unit] =
        benchmark::Counter(static_cast<double>(items) / coreClockHz(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["GHz"] = coreClockHz() * 1e-9;
}

void reportPerSample(benchmark::State& state, int64_t samplesPerIteration) {
    reportPer(state, samplesPerIteration, "sample");
}

double floatAddCycles() {
    // Short chains of dependent integer and float adds, interleaved so both see the same clock;
    // the median of their time ratios resists other load on the machine.
    static const double cycles = [] {
        constexpr int64_t rounds = 200'000;
        std::vector<double> ratios;
        for (int attempt = 0; attempt < 41; ++attempt) {
            uint64_t n = 0;
            float x = 1.0f;
            const float tiny = 1e-30f;
            auto t0 = std::chrono::steady_clock::now();
            for (int64_t i = 0; i < rounds; ++i)
                asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                             "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                             : "+r"(n));
            auto t1 = std::chrono::steady_clock::now();
            for (int64_t i = 0; i < rounds; ++i)
                asm volatile("addss %1, %0\n\taddss %1, %0\n\taddss %1, %0\n\taddss %1, %0\n\t"
                             "addss %1, %0\n\taddss %1, %0\n\taddss %1, %0\n\taddss %1, %0"
                             : "+x"(x)
                             : "x"(tiny));
            auto t2 = std::chrono::steady_clock::now();
            ratios.push_back(std::chrono::duration<double>(t2 - t1).count() /
                             std::chrono::duration<double>(t1 - t0).count());
        }
        std::nth_element(ratios.begin(), ratios.begin() + 20, ratios.end());
        return ratios[20];
    }();
    return cycles;
}

int coreClass() {
    static const int measured = [] {
        const int c = floatAddCycles() > 2.5 ? 3 : 2;
        std::fprintf(stderr, "core class A%d (dependent addss %.2f cycles, clock %.2f GHz)\n", c,
                     floatAddCycles(), coreClockHz() * 1e-9);
        return c;
    }();
    return measured;
}

void reportAgainst(benchmark::State& state, int64_t samplesPerIteration, double limitA3,
                   double limitA2) {
    reportPerSample(state, samplesPerIteration);
    const int c = coreClass();
    const double limit = c == 3 ? limitA3 : limitA2;
    state.counters["limit"] = limit;
    state.counters["target"] = 1.5 * limit;
    state.counters["addss cycles"] = floatAddCycles();
    state.counters["class A"] = c;
}

} // namespace bench
