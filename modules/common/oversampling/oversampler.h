// Oversampling frames: each input sample is linearly interpolated to N points between the
// previous sample and this one, the points pass an upsampling low-pass, the caller's step runs
// once per point, and a downsampling low-pass takes its results. The output is the filtered
// result of the first point; the other points only advance the filters.
#pragma once

namespace oversampling {

// One input. Point i (1..N) is prev + i·((in − prev)/N), the division written as a product.
template <int N, class Up, class Down = Up> struct Oversampler {
    float prevIn = 0.0f;
    Up up;
    Down down;

    // `step` maps an upsampled point to the value the downsampling filter takes.
    template <class Step> float operator()(float in, Step&& step) {
        const float d = (in - prevIn) * (1.0f / N);
        const float out = static_cast<float>(down(step(up(prevIn + d))));
        for (int i = 2; i <= N; ++i)
            down(step(up(prevIn + static_cast<float>(i) * d)));
        prevIn = in;
        return out;
    }
};

// Two inputs, each interpolated and upsampled through a filter of its own, combined by `step`
// into the one downsampling filter.
template <int N, class Up, class Down = Up> struct DualOversampler {
    float prevA = 0.0f, prevB = 0.0f;
    Up upA, upB;
    Down down;

    template <class Step> float operator()(float a, float b, Step&& step) {
        const float da = (a - prevA) * (1.0f / N);
        const float db = (b - prevB) * (1.0f / N);
        const float out = static_cast<float>(down(step(upA(prevA + da), upB(prevB + db))));
        for (int i = 2; i <= N; ++i) {
            const float k = static_cast<float>(i);
            down(step(upA(prevA + k * da), upB(prevB + k * db)));
        }
        prevA = a;
        prevB = b;
        return out;
    }
};

} // namespace oversampling
