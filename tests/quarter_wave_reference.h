// The pan law's quarter-wave tables, computed here from their definition: entry i holds the sine
// and cosine of ((i·0.0001)·3.1415927)·0.5, the angle in single precision.
#pragma once

#include <cmath>
#include <vector>

struct QuarterWaveReference {
    std::vector<float> sin, cos;
    QuarterWaveReference() : sin(10002, 0.0f), cos(10002, 0.0f) {
        for (int i = 0; i <= 10000; ++i) {
            float x = static_cast<float>(i) * 0.0001f;
            float a = x * 3.1415927f * 0.5f;
            sin[i] = static_cast<float>(std::sin(static_cast<double>(a)));
            cos[i] = static_cast<float>(std::cos(static_cast<double>(a)));
        }
    }
};
