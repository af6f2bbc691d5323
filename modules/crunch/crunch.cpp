// Crunch: waveshaping distortion with amplitude modulation and selectable oversampling. This
// file binds the pins, keeps the filter state and picks the routine of the "over" mode; the
// filters and shapers are in shaper.h.
#include <cstring>

#include "pins.h"
#include "se2/SEModule_base.h"
#include "shaper.h"

namespace {

using namespace crunch;

class Module : public SEModule_base {
  public:
    using SEModule_base::SEModule_base;

    bool getPinInfo(int32_t index, SEPinInfo* info) override {
        switch (index) {
        case kIn:
            se2::describePin(info, &in, DIR_IN, DT_AUDIO, "In", "0", nullptr, PIN_HOST_HINT);
            return true;
        case kLevelEg:
            se2::describePin(info, &levelEg, DIR_IN, DT_AUDIO, "Level_EG", "0", nullptr,
                             PIN_HOST_HINT);
            return true;
        case kLevelInput:
            se2::describePin(info, &levelInput, DIR_IN, DT_AUDIO, "Level_Input", "10", nullptr,
                             PIN_HOST_HINT);
            return true;
        case kModIn:
            se2::describePin(info, &modIn, DIR_IN, DT_AUDIO, "Mod in", "0");
            return true;
        case kMod:
            se2::describePin(info, &mod, DIR_IN, DT_AUDIO, "Mod", "0");
            return true;
        case kBoost:
            se2::describePin(info, &boost, DIR_IN, DT_AUDIO, "Boost", "1");
            return true;
        case kDistortion:
            se2::describePin(info, &distortion, DIR_IN, DT_AUDIO, "Distortion", "0");
            return true;
        case kBoostDiv:
            se2::describePin(info, &boostDiv, DIR_IN, DT_AUDIO, "Boost div", "1");
            return true;
        case kVoice:
            se2::describePin(info, &voice, DIR_IN, DT_AUDIO, "Voice", "0");
            return true;
        case kOut:
            se2::describePin(info, &out, DIR_OUT, DT_AUDIO, "Out");
            return true;
        case kOver:
            se2::describePin(info, &over, DIR_IN, DT_ENUM, "over", "0",
                             "--=0,S2=1,H2=2,S4=3,H4=4,R2=5");
            return true;
        default:
            return false;
        }
    }

    void open() override {
        if (requestSharedTable(&tanhTable, kTanhElements, "DIST_TANH_CS", -1.0f))
            fillTanh(tanhTable);
        SEModule_base::open();
        resetFilters();
        lastOver = over;
    }

    void onInputStatusChanged(SEPin* p) override {
        if (p->index == kVoice) {
            const float v = p->valueNow();
            if (v != lastVoice) {
                if (lastVoice <= 0.0f && v > 0.0f) resetFilters();
                lastVoice = v;
            }
        }
        // A held signal or envelope level at or below 0 V is silence.
        auto held = [this](int32_t i) {
            return !pin(i)->isStreaming() && pin(i)->valueNow() <= 0.0f;
        };
        const bool silent = held(kIn) || held(kLevelEg);
        pin(kOut)->setOutputStatus(sampleClock(), silent ? STATUS_ONE_CHANGE : STATUS_STREAMING);
        if (silent) {
            sleepCounter = getBlockSize();
            setRoutine(se2::routine<&Module::processSilence>());
        } else {
            selectModeRoutine();
        }
        // A mode change clears the filters and selects the mode even while silent. Only a new
        // value counts: the host announces every input once at the start, and that must not
        // wake a silent module.
        if (p->index == kOver && over != lastOver) {
            lastOver = over;
            resetFilters();
            selectModeRoutine();
        }
    }

  private:
    void resetFilters() {
        frame2 = Frame2{};
        frame4 = Frame4{};
        ring = RingFrame{};
    }

    // A mode outside the list keeps the last mode in the list (at first the plain one): the
    // output is announced streaming, so some mode must write it.
    void selectModeRoutine() {
        static constexpr SERoutinePointer routines[6] = {
            se2::routine<&Module::processPlain>(),
            se2::routine<&Module::processShaped<Frame2, true>>(),
            se2::routine<&Module::processShaped<Frame2, false>>(),
            se2::routine<&Module::processShaped<Frame4, true>>(),
            se2::routine<&Module::processShaped<Frame4, false>>(),
            se2::routine<&Module::processRing2>(),
        };
        if (over >= 0 && over < 6) mode = over;
        setRoutine(routines[mode]);
    }

    template <class Frame> Frame& frame() {
        if constexpr (Frame::kPoints == 2)
            return frame2;
        else
            return frame4;
    }

    // Boost and envelope level into the oversampled shaper; the first point's decimated value,
    // divided by "Boost div", is the output.
    template <class Frame, bool Soft> void processShaped(int32_t start, int32_t count) {
        Frame f = frame<Frame>();
        const float* table = tanhTable;
        for (int32_t i = start; i < start + count; ++i) {
            const float d = modulation(modIn[i], mod[i]) * (in[i] * boost[i] * levelEg[i]);
            const float amount = distortion[i];
            const float o =
                f(d, [&](auto u) { return shape<Soft>(table, static_cast<float>(u), amount); });
            out[i] = o / limitDivisor(boostDiv[i]);
        }
        frame<Frame>() = f;
    }

    // Ring modulation at twice the rate: "In" and "Mod in" each upsampled, no shaping, and
    // neither boost nor divisor.
    void processRing2(int32_t start, int32_t count) {
        RingFrame f = ring;
        for (int32_t i = start; i < start + count; ++i) {
            const float depth = mod[i], level = levelEg[i];
            out[i] = f(in[i], modIn[i], [depth, level](float u, float v) {
                return ((v - 1.0f) * depth + 1.0000001f) * (u * level);
            });
        }
        ring = f;
    }

    // A modulated amplifier without state: the compiler runs it several samples at a time.
    void processPlain(int32_t start, int32_t count) {
        const float* __restrict x = in + start;
        const float* __restrict eg = levelEg + start;
        const float* __restrict mi = modIn + start;
        const float* __restrict m = mod + start;
        float* __restrict o = out + start;
        for (int32_t i = 0; i < count; ++i)
            o[i] = modulation(mi[i], m[i]) * (eg[i] * x[i]);
    }

    void processSilence(int32_t start, int32_t count) {
        std::memset(out + start, 0, sizeof(float) * static_cast<size_t>(count));
        sleepCountdown(sleepCounter, count);
        if (sleepCounter <= 0) resetFilters(); // the filters are cleared when sleep begins
    }

    // Pins' variables: audio buffers (1.0 = 10 V) and the mode.
    float* in = nullptr;
    float* levelEg = nullptr;    // multiplies the signal
    float* levelInput = nullptr; // declared, no effect
    float* modIn = nullptr;      // modulation signal
    float* mod = nullptr;        // modulation depth: 0 none, 1.0 full
    float* boost = nullptr;      // gain before shaping
    float* distortion = nullptr; // 0 clean .. 1.0 fully shaped
    float* boostDiv = nullptr;   // divisor after shaping
    float* voice = nullptr;      // a rise through 0 V clears the filters
    float* out = nullptr;
    int16_t over = 0;
    int16_t mode = kPlain; // the last "over" value in the list
    int16_t lastOver = 0;  // "over" at the last status event

    float* tanhTable = nullptr;
    int32_t sleepCounter = 0;
    float lastVoice = 0.0f;
    Frame2 frame2;  // S2, H2
    Frame4 frame4;  // S4, H4
    RingFrame ring; // R2
};

} // namespace

SE_MODULE_ENTRY(Module, "ZEMO DIST CS", "ZEMO DIST CS",
                "ZEMO DIST CS: oversampled waveshaping distortion, by Zemo")
