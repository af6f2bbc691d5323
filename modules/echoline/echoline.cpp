// Echoline: a mono feedback delay of ten seconds with a modulatable delay time, linear or cubic
// reads, the effect gain inside the loop, and an equal-power pan of the echo onto two outputs.
// This file binds the pins, owns the line and picks the routine; the arithmetic is in delay.h.
#include <cstring>
#include <memory>
#include <new>

#include "controls/cache.h"
#include "delay.h"
#include "pins.h"
#include "se2/SEModule_base.h"
#include "tables/quarter_wave.h"

namespace {

using namespace echoline;

class Module : public SEModule_base {
  public:
    using SEModule_base::SEModule_base;

    bool getPinInfo(int32_t index, SEPinInfo* info) override {
        switch (index) {
        case kInput:
            se2::describePin(info, &input, DIR_IN, DT_AUDIO, "Input", "0", nullptr, PIN_HOST_HINT);
            return true;
        case kFeedback:
            se2::describePin(info, &feedback, DIR_IN, DT_AUDIO, "Feedback", "0");
            return true;
        case kDelayMs:
            se2::describePin(info, &delayMs, DIR_IN, DT_AUDIO, "Delay ms", "0");
            return true;
        case kMod:
            se2::describePin(info, &mod, DIR_IN, DT_AUDIO, "Mod", "0");
            return true;
        case kFxGain:
            se2::describePin(info, &fxGain, DIR_IN, DT_AUDIO, "FX Gain", "0");
            return true;
        case kPan:
            se2::describePin(info, &pan, DIR_IN, DT_AUDIO, "Pan", "0");
            return true;
        case kResetMemory:
            se2::describePin(info, &resetMemory, DIR_IN, DT_AUDIO, "Reset Memory", "0");
            return true;
        case kStOut:
            se2::describePin(info, &stOut, DIR_IN, DT_AUDIO, "St Out", "0");
            return true;
        case kFxOutL:
            se2::describePin(info, &outL, DIR_OUT, DT_AUDIO, "FX OutL");
            return true;
        case kFxOutR:
            se2::describePin(info, &outR, DIR_OUT, DT_AUDIO, "FX OutR");
            return true;
        case kFxMono:
            se2::describePin(info, &outMono, DIR_OUT, DT_AUDIO, "FX Mono");
            return true;
        case kOn:
            se2::describePin(info, &on, DIR_IN, DT_ENUM, "On", "1", "off=0,on=1");
            return true;
        case kSinc:
            se2::describePin(info, &sinc, DIR_IN, DT_ENUM, "Sinc", "0", "Lin=0,Hq=1");
            return true;
        default:
            return false;
        }
    }

    void open() override {
        requestSharedTable(&sinTable, tables::kQuarterWaveElements, "P_SIN", -1.0f);
        if (requestSharedTable(&cosTable, tables::kQuarterWaveElements, "P_COS", -1.0f))
            tables::fillQuarterWave(sinTable, cosTable);
        SEModule_base::open();
        prevSample = 0.0f;
        msScale = sampleRate * 0.01f;
        writeIndex = 0;
        running = false;
        allocateLine();
        wet = 0.0f;
        primeControls();
        sleepCounter = getBlockSize();
        setRoutine(se2::routine<&Module::processSilence>());
    }

    // "On" and "FX Gain" are looked at only here, whichever input's status changed.
    void onInputStatusChanged(SEPin* p) override {
        if (on != 1 || !(pin(kFxGain)->valueNow() > 0.0f) || !line) {
            prevSample = 0.0f;
            wet = 0.0f;
            running = false;
            sleepCounter = getBlockSize();
            setRoutine(se2::routine<&Module::processSilence>());
            return;
        }
        if (!running) {
            prevSample = 0.0f;
            running = true;
            writeIndex = 0;
            wet = 0.0f;
            primeControls();
            clearLine();
            for (int32_t out : {kFxOutL, kFxOutR, kFxMono})
                pin(out)->setOutputStatus(sampleClock(), STATUS_STREAMING);
        }
        if (p->index == kResetMemory && p->valueNow() != 0.0f) {
            wet = 0.0f; // positions stay: new input is delayed as before
            clearLine();
        }
        setRoutine(delayRoutine());
    }

  private:
    void allocateLine() {
        line.reset();
        lineClear = true;
        // Ten seconds. A sample rate that gives no sensible line (below 0.4 Hz, above 6.7 MHz, or
        // NaN), or memory that cannot be had, leaves the module silent.
        const float length = getSampleRate() * 10.0f;
        lineLength = length >= 4.0f && length <= 67108864.0f ? static_cast<int32_t>(length) : 0;
        if (lineLength > 0) line.reset(new (std::nothrow) float[static_cast<size_t>(lineLength)]());
        if (!line) lineLength = 0;
        lineLengthD = lineLength;
    }

    // Zeroing ten seconds is the costliest thing the module does: done only when something was
    // written since the last time.
    void clearLine() {
        if (lineClear || !line) return;
        std::memset(line.get(), 0, sizeof(float) * static_cast<size_t>(lineLength));
        lineClear = true;
    }

    void primeControls() { lastFeedback = lastDelay = lastMod = lastPan = controls::kUnseen; }

    // Controls that do not stream hold one value through a call: compared once, not per sample.
    SERoutinePointer delayRoutine() {
        const bool moving = pin(kDelayMs)->isStreaming() || pin(kMod)->isStreaming() ||
                            pin(kFeedback)->isStreaming() || pin(kPan)->isStreaming();
        if (sinc == 1)
            return moving ? se2::routine<&Module::processDelay<true, true>>()
                          : se2::routine<&Module::processDelay<true, false>>();
        return moving ? se2::routine<&Module::processDelay<false, true>>()
                      : se2::routine<&Module::processDelay<false, false>>();
    }

    // What the controls set, held in locals through a call.
    struct Derived {
        double readPos;
        float fbGain, panLeft, panRight;
        float lastFeedback, lastDelay, lastMod, lastPan;
    };

    // Recomputes what changed; the read position is set from the write index before its wrap.
    void refresh(Derived& c, int32_t i, int32_t writeAt) const {
        const float delayNow = delayMs[i], modNow = mod[i], fbNow = feedback[i], panNow = pan[i];
        if (delayNow != c.lastDelay || modNow != c.lastMod) {
            c.lastDelay = delayNow;
            c.lastMod = modNow;
            c.readPos = writeAt - effectiveDelay(msScale, delayNow, modDepth(modNow), lineLength);
        }
        if (fbNow != c.lastFeedback) {
            c.lastFeedback = fbNow;
            c.fbGain = feedbackGain(fbNow);
        }
        if (panNow != c.lastPan) {
            c.lastPan = panNow;
            panGains(sinTable, cosTable, panNow, c.panLeft, c.panRight);
        }
    }

    template <bool Hq, bool Moving> void processDelay(int32_t start, int32_t count) {
        float* const buffer = line.get();
        const int32_t length = lineLength;
        const double lengthD = lineLengthD;
        Derived c{readPos, fbGain, panLeft, panRight, lastFeedback, lastDelay, lastMod, lastPan};
        int32_t w = writeIndex;
        float wetNow = wet, prev = prevSample;
        const float *in = input + start, *gain = fxGain + start, *st = stOut + start;
        float *l = outL + start, *r = outR + start, *mono = outMono + start;
        if (!Moving && count > 0) refresh(c, start, w);
        for (int32_t i = 0; i < count; ++i) {
            if (Moving) refresh(c, start + i, w);
            if (w >= length) w = 0;
            // ±1e-18 flushes values too small to matter to zero.
            buffer[w] = ((wetNow * c.fbGain + in[i]) + 1e-18f) - 1e-18f;
            ++w;
            double pos = c.readPos;
            if (pos < 0.0) pos += lengthD;
            if (pos >= lengthD) pos -= lengthD;
            const int32_t k = static_cast<int32_t>(pos);
            const double f = pos - k;
            int32_t k1 = k + 1;
            if (k1 >= length) k1 -= length;
            const float x0 = buffer[k], x1 = buffer[k1];
            if (Hq) {
                int32_t k2 = k + 2;
                if (k2 >= length) k2 -= length;
                // The left point is the previous sample's x0, not a read of line[k − 1].
                wetNow = static_cast<float>(cubicRead(prev, x0, x1, buffer[k2], f) * 0.95 *
                                            static_cast<double>(gain[i]));
            } else {
                wetNow = static_cast<float>(linearRead(x0, x1, f) * static_cast<double>(gain[i]));
            }
            prev = x0;
            c.readPos = pos + 1.0;
            l[i] = wetNow * st[i] * c.panLeft;
            r[i] = wetNow * st[i] * c.panRight;
            mono[i] = wetNow;
        }
        readPos = c.readPos;
        fbGain = c.fbGain, panLeft = c.panLeft, panRight = c.panRight;
        lastFeedback = c.lastFeedback, lastDelay = c.lastDelay, lastMod = c.lastMod;
        lastPan = c.lastPan;
        writeIndex = w;
        wet = wetNow;
        prevSample = prev;
        if (count > 0) lineClear = false;
    }

    void processSilence(int32_t start, int32_t count) {
        for (float* out : {outL, outR, outMono})
            std::memset(out + start, 0, sizeof(float) * static_cast<size_t>(count));
        clearLine();
        for (int32_t out : {kFxOutL, kFxOutR, kFxMono})
            pin(out)->setOutputStatus(sampleClock(), STATUS_ONE_CHANGE);
        sleepCountdown(sleepCounter, count);
    }

    // Pins' variables: audio buffers (1.0 = 10 V) and the two switches.
    float* input = nullptr;
    float* feedback = nullptr; // ±1.0 (±10 V)
    float* delayMs = nullptr;  // 1 V = 1 ms, plus two samples
    float* mod = nullptr;      // delay-time scaling, ±0.499 effective
    float* fxGain = nullptr;   // gain of the echo inside the loop; ≤ 0 at a status event: silent
    float* pan = nullptr;      // 0 left .. 1.0 (10 V) right
    float* resetMemory = nullptr;
    float* stOut = nullptr; // level of the two stereo outputs
    float* outL = nullptr;
    float* outR = nullptr;
    float* outMono = nullptr; // the echo before pan and "St Out"
    int16_t on = 0;
    int16_t sinc = 0; // 0 linear, 1 cubic read

    std::unique_ptr<float[]> line;
    int32_t lineLength = 0;
    double lineLengthD = 0.0;
    bool lineClear = true; // nothing written since the line was last zeroed
    int32_t writeIndex = 0;
    double readPos = 0.0;
    float msScale = 0.0f; // samples per millisecond
    float fbGain = 0.0f;
    float wet = 0.0f;        // the last echo sample, after "FX Gain"
    float prevSample = 0.0f; // line entry at the previous sample's read index
    float panLeft = 0.0f, panRight = 0.0f;
    float lastFeedback = 0.0f, lastDelay = 0.0f, lastMod = 0.0f, lastPan = 0.0f;
    bool running = false;
    int32_t sleepCounter = 0;
    float* sinTable = nullptr;
    float* cosTable = nullptr;
};

} // namespace

SE_MODULE_ENTRY(Module, "ZEMO Delay v3", "ZEMO Delay v3",
                "ZEMO Delay v3: ten-second feedback delay with pan, by Zemo, 2012")
