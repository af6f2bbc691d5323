// The twice-rate frame of the starred modes: linear interpolation of the input, a 6th-order
// low-pass before the kernel, the same filter after it, and the first sub-step kept.
#pragma once

namespace filtrix {

// 6th-order low-pass with all six zeros at half the doubled rate (binomial numerator), direct
// form I; it removes the images of the interpolation and what the saturators fold down.
struct Iir6 {
    float x1 = 0, x2 = 0, x3 = 0, x4 = 0, x5 = 0, x6 = 0;
    float y1 = 0, y2 = 0, y3 = 0, y4 = 0, y5 = 0, y6 = 0;

    static constexpr float b0 = 0.00312097f, b1 = 0.01872582f, b2 = 0.04681455f, b3 = 0.0624194f,
                           b4 = b2, b5 = b1, b6 = b0;
    static constexpr float a1 = -2.7638726f, a2 = 4.4769044f, a3 = -4.6205797f, a4 = 3.1924593f,
                           a5 = -1.3892148f, a6 = 0.3078565f;

    // Returns the new output times 0.98 (the history keeps it unscaled).
    float operator()(float x) {
        float y = b0 * x + (b1 * x1 - a1 * y1);
        y = y + (b2 * x2 - a2 * y2);
        y = y + (b3 * x3 - a3 * y3);
        y = y + (b4 * x4 - a4 * y4);
        y = y + (b5 * x5 - a5 * y5);
        y = y + (b6 * x6 - a6 * y6);
        x6 = x5, x5 = x4, x4 = x3, x3 = x2, x2 = x1, x1 = x;
        y6 = y5, y5 = y4, y4 = y3, y3 = y2, y2 = y1, y1 = y;
        return y * 0.98f;
    }
};

struct Oversampler {
    float prevIn = 0.0f; // scaled input of the previous sample
    Iir6 up, down;

    // Runs `step` (stage input -> kernel output) twice for the scaled input `in`, returning the
    // decimated output of the first sub-step.
    template <class Step> float operator()(float in, Step&& step) {
        const float d = (in - prevIn) * 0.5f;
        const float out = down(step(up(prevIn + d)));
        down(step(up(prevIn + 2.0f * d)));
        prevIn = in;
        return out;
    }
};

} // namespace filtrix
