// Oversampling frames: each input sample is linearly interpolated to N points between the
// previous sample and this one, the points pass an upsampling low-pass, the caller's step runs
// once per point, and a downsampling low-pass takes its results. The output is the filtered
// result of the first point; the other points only advance the filters.
#pragma once

namespace oversampling {

// One input. Point i (1..N) is prev + i·((in − prev)/N), the division written as a product. The
// upsampling filter runs over all points first, then the steps, then the downsampling filter:
// each keeps its own order, and grouping them lets the core overlap the three recursions.
template <int N, class Up, class Down = Up> struct Oversampler {
    static constexpr int kPoints = N;
    float prevIn = 0.0f;
    Up up;
    Down down;

    // `step` maps an upsampled point to the value the downsampling filter takes.
    template <class Step> float operator()(float in, Step&& step) {
        const float d = (in - prevIn) * (1.0f / N);
        decltype(up(0.0f)) u[N];
        u[0] = up(prevIn + d);
        for (int i = 1; i < N; ++i)
            u[i] = up(prevIn + static_cast<float>(i + 1) * d);
        decltype(step(u[0])) s[N];
        for (int i = 0; i < N; ++i)
            s[i] = step(u[i]);
        const float out = static_cast<float>(down(s[0]));
        for (int i = 1; i < N; ++i)
            down(s[i]);
        prevIn = in;
        return out;
    }
};

// Two inputs, each interpolated and upsampled through a filter of its own (the two stepped
// together as a pair), combined by `step` into the one downsampling filter.
template <int N, class UpPair, class Down> struct DualOversampler {
    static constexpr int kPoints = N;
    float prevA = 0.0f, prevB = 0.0f;
    UpPair up;
    Down down;

    template <class Step> float operator()(float a, float b, Step&& step) {
        const float da = (a - prevA) * (1.0f / N);
        const float db = (b - prevB) * (1.0f / N);
        float ua[N], ub[N];
        up(prevA + da, prevB + db, ua[0], ub[0]);
        for (int i = 1; i < N; ++i) {
            const float k = static_cast<float>(i + 1);
            up(prevA + k * da, prevB + k * db, ua[i], ub[i]);
        }
        const float out = static_cast<float>(down(step(ua[0], ub[0])));
        for (int i = 1; i < N; ++i)
            down(step(ua[i], ub[i]));
        prevA = a;
        prevB = b;
        return out;
    }
};

} // namespace oversampling
