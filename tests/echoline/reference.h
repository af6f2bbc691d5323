// Echoline evaluated sample by sample from its definition, in single precision (double where
// the definition says so), for bit-exact comparison with the library.
#pragma once

#include <cmath>
#include <limits>
#include <vector>

#include "quarter_wave_reference.h"

namespace echoline_test {

struct Frame {
    float left, right, mono;
};

struct Inputs {
    float input, feedback, delayMs, mod, fxGain, pan, stOut;
};

class Reference {
  public:
    explicit Reference(float sampleRate)
        : length_(static_cast<int>(sampleRate * 10.0f)), line_(length_, 0.0f),
          msScale_(sampleRate * 0.01f) {
        start();
    }

    // Switching on: an empty line, positions at the start, every control recomputed.
    void start() {
        std::fill(line_.begin(), line_.end(), 0.0f);
        write_ = 0;
        wet_ = 0.0f;
        prev_ = 0.0f;
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // NaN compares unequal to every value, so the first call after start() recomputes delay,
        // feedback and pan whatever the inputs are.
        lastDelay_ = lastMod_ = lastFeedback_ = lastPan_ = nan;
    }
    // Unlike start(), this keeps the write and read positions and the cached controls, so echoes
    // stop but the delay time is unchanged.
    void resetMemory() {
        std::fill(line_.begin(), line_.end(), 0.0f);
        wet_ = 0.0f;
    }
    int length() const { return length_; }

    Frame operator()(const Inputs& x, bool hq) {
        if (x.delayMs != lastDelay_ || x.mod != lastMod_) {
            lastDelay_ = x.delayMs;
            lastMod_ = x.mod;
            float m = x.mod;
            if (m > 0.499f) m = 0.499f;
            if (m < -0.499f || m != m) m = -0.499f;
            double d = msScale_ * x.delayMs + 2.0f;
            // The span d − 1 is stretched by 2m around d: at 10 kHz msScale_ is 100, so delayMs
            // 0.99 gives d = 101, and m = 0.25 gives e = 100·0.5 + 101 = 151.
            double e = (d - 1.0) * (2.0f * m) + d;
            // Kept within the line: at most one wrap each way reaches a valid index.
            double longest = length_ - 1;
            if (e > longest || e != e) e = longest;
            if (e < -longest) e = -longest;
            // A negative e puts read_ ahead of write_, so after wrapping it reads the oldest part
            // of the line.
            read_ = write_ - e;
        }
        if (x.feedback != lastFeedback_) {
            lastFeedback_ = x.feedback;
            float c = x.feedback;
            if (c > 0.99f) c = 0.99f;
            if (c < -0.99f || c != c) c = -0.99f;
            // The sign of the raw value picks the side: 0 gives 0.0001, NaN gives −0.9901.
            feedbackGain_ = x.feedback >= 0.0f ? c + 0.0001f : c - 0.0001f;
        }
        // The wrap happens before the store, so write_ may equal length_ between calls.
        if (write_ >= length_) write_ = 0;
        // In float, values far below 1e-18 are lost against it, so the stored sample becomes 0.
        line_[write_] = ((wet_ * feedbackGain_ + x.input) + 1e-18f) - 1e-18f;
        write_ += 1;
        // read_ and write_ both advance by one per sample, and |e| ≤ length_ − 1, so one
        // correction either way brings read_ into range.
        if (read_ < 0) read_ += length_;
        if (read_ >= length_) read_ -= length_;
        int k = static_cast<int>(read_);
        double f = read_ - k;
        int k1 = k + 1 >= length_ ? k + 1 - length_ : k + 1;
        int k2 = k + 2 >= length_ ? k + 2 - length_ : k + 2;
        float p = prev_, x0 = line_[k], x1 = line_[k1], x2 = line_[k2];
        if (hq) {
            // Catmull–Rom through p, x0, x1, x2 at fraction f, where p is the sample read at k on
            // the previous call.
            float c3 = 0.5f * (x2 - p) + 1.5f * (x0 - x1);
            float c2 = p - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
            float c1 = 0.5f * (x1 - p);
            double value = ((c3 * f + c2) * f + c1) * f + x0;
            wet_ = static_cast<float>(value * 0.95 * x.fxGain);
        } else {
            wet_ = static_cast<float>((x0 + (x1 - x0) * f) * x.fxGain);
        }
        // read_ advances by exactly one, so this k is the left neighbour on the next call.
        prev_ = line_[k];
        read_ += 1.0;
        if (x.pan != lastPan_) {
            lastPan_ = x.pan;
            float q = x.pan >= 1.0f ? 1.0f : x.pan >= 0.0f ? x.pan : 0.0f; // NaN: 0
            float t = q * 10000.0f;
            int j = static_cast<int>(t);
            // t − j lies in [0, 1), so each gain is a linear blend of two adjacent table entries.
            panLeft_ = tables_.cos[j] + (tables_.cos[j + 1] - tables_.cos[j]) * (t - j);
            panRight_ = tables_.sin[j] + (tables_.sin[j + 1] - tables_.sin[j]) * (t - j);
        }
        return {wet_ * x.stOut * panLeft_, wet_ * x.stOut * panRight_, wet_};
    }

  private:
    QuarterWaveReference tables_;
    int length_;
    std::vector<float> line_;
    float msScale_;
    int write_ = 0;
    double read_ = 0.0;
    float wet_ = 0, prev_ = 0, feedbackGain_ = 0, panLeft_ = 0, panRight_ = 0;
    float lastDelay_, lastMod_, lastFeedback_, lastPan_;
};

} // namespace echoline_test
