// What a listener hears as pitch: the fundamental of a stretch of audio.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// Fundamental frequency by the YIN difference function: the first lag whose cumulative-mean
// normalised difference dips below the threshold, refined to its local minimum.
inline double fundamental(const float* x, int64_t n, double rate, double lowHz, double highHz) {
    int64_t minLag = static_cast<int64_t>(rate / highHz);
    int64_t maxLag = static_cast<int64_t>(rate / lowHz);
    int64_t window = n - maxLag;
    std::vector<double> d(static_cast<size_t>(maxLag + 2), 0.0);
    for (int64_t lag = 1; lag <= maxLag + 1; ++lag) {
        double sum = 0.0;
        for (int64_t i = 0; i < window; ++i) {
            double diff = static_cast<double>(x[i]) - x[i + lag];
            sum += diff * diff;
        }
        d[static_cast<size_t>(lag)] = sum;
    }
    double running = 0.0;
    std::vector<double> cmnd(d.size(), 1.0);
    for (size_t lag = 1; lag < d.size(); ++lag) {
        running += d[lag];
        cmnd[lag] = running > 0.0 ? d[lag] * static_cast<double>(lag) / running : 1.0;
    }
    for (int64_t lag = minLag; lag <= maxLag; ++lag) {
        if (cmnd[static_cast<size_t>(lag)] < 0.15) {
            while (lag + 1 <= maxLag &&
                   cmnd[static_cast<size_t>(lag + 1)] < cmnd[static_cast<size_t>(lag)])
                ++lag;
            // Parabolic interpolation around the minimum.
            double a = cmnd[static_cast<size_t>(lag - 1)], b = cmnd[static_cast<size_t>(lag)],
                   c = cmnd[static_cast<size_t>(lag + 1)];
            double shift = (a - c) / (2.0 * (a - 2.0 * b + c));
            return rate / (static_cast<double>(lag) + (std::isfinite(shift) ? shift : 0.0));
        }
    }
    return 0.0;
}
