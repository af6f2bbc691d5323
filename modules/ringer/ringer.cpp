// Ringer: two inputs, each through a voltage-controlled band filter, multiplied at the base rate
// or at twice the rate. This file binds the pins, keeps the filter state and picks the routine;
// the band filter (two one-poles from a corner table) and the twice-rate frame are the shared
// ones.
#include <cstring>

#include "controls/cache.h"
#include "oversampling/iir6.h"
#include "oversampling/oversampler.h"
#include "pins.h"
#include "se2/SEModule_base.h"
#include "zemofilter/cutoff_tables.h"
#include "zemofilter/one_pole.h"

namespace {

using namespace ringer;
using zemofilter::Band;
using zemofilter::Corners;

using RingFrame = oversampling::DualOversampler<2, oversampling::TwiceRateLowPassPair,
                                                oversampling::TwiceRateLowPass>;

class Module : public SEModule_base {
  public:
    using SEModule_base::SEModule_base;

    bool getPinInfo(int32_t index, SEPinInfo* info) override {
        switch (index) {
        case kInA:
            se2::describePin(info, &inA, DIR_IN, DT_AUDIO, "In", "0");
            return true;
        case kInB:
            se2::describePin(info, &inB, DIR_IN, DT_AUDIO, "In", "0");
            return true;
        case kOut:
            se2::describePin(info, &out, DIR_OUT, DT_AUDIO, "Out");
            return true;
        case kLevel:
            se2::describePin(info, &level, DIR_IN, DT_AUDIO, "Level", "10");
            return true;
        case kOnA:
            se2::describePin(info, &onA, DIR_IN, DT_ENUM, "On A", "1", "off=0,on=1");
            return true;
        case kOnB:
            se2::describePin(info, &onB, DIR_IN, DT_ENUM, "On B", "1", "off=0,on=1");
            return true;
        case kOver:
            se2::describePin(info, &over, DIR_IN, DT_ENUM, "Over", "0", "Ring=0,Ring*2=1");
            return true;
        case kVoice:
            se2::describePin(info, &voice, DIR_IN, DT_AUDIO, "Voice", "0");
            return true;
        case kEqA:
            se2::describePin(info, &eqA, DIR_IN, DT_AUDIO, "EQ A", "5");
            return true;
        case kEqB:
            se2::describePin(info, &eqB, DIR_IN, DT_AUDIO, "EQ B", "5");
            return true;
        default:
            return false;
        }
    }

    void open() override {
        if (requestSharedTable(&poles, zemofilter::CUTOFF_ELEMENTS, "ZEMO-SE-RING-p6",
                               getSampleRate()))
            zemofilter::fillCorners(poles, getSampleRate());
        SEModule_base::open();
        resetFilters();
        cachedEqA = cachedEqB = controls::kUnseen;
        sleepCounter = getBlockSize();
        setRoutine(se2::routine<&Module::processSilent>());
    }

    // The statuses of the two signal inputs play no part: with both switches on the module
    // always streams.
    void onInputStatusChanged(SEPin* p) override {
        if (p->index == kVoice) {
            const float v = p->valueNow();
            if (v != prevVoice) {
                if (prevVoice <= 0.0f && v > 0.0f) resetFilters();
                prevVoice = v;
            }
        }
        if (p->index == kOver) {
            resetFilters();
            selectModeRoutine();
        }
        if (onA < 1 || onB < 1) {
            sleepCounter = getBlockSize();
            setRoutine(se2::routine<&Module::processSilent>());
        } else {
            pin(kOut)->setOutputStatus(sampleClock(), STATUS_STREAMING);
            selectModeRoutine();
        }
    }

  private:
    void resetFilters() {
        bandA = Band{};
        bandB = Band{};
        ring = RingFrame{};
    }

    // An "Over" value outside the list keeps the last listed mode (at first "Ring").
    void selectModeRoutine() {
        if (over == kRing || over == kRing2) mode = over;
        const bool eqMoving = pin(kEqA)->isStreaming() || pin(kEqB)->isStreaming();
        if (mode == kRing2)
            setRoutine(eqMoving ? se2::routine<&Module::process<true, true>>()
                                : se2::routine<&Module::process<true, false>>());
        else
            setRoutine(eqMoving ? se2::routine<&Module::process<false, true>>()
                                : se2::routine<&Module::process<false, false>>());
    }

    void refresh(float eA, float eB, Corners& cA, Corners& cB) {
        if (eA != cachedEqA) {
            cachedEqA = eA;
            cornersA = zemofilter::bandCorners(poles, eA);
        }
        if (eB != cachedEqB) {
            cachedEqB = eB;
            cornersB = zemofilter::bandCorners(poles, eB);
        }
        cA = cornersA;
        cB = cornersB;
    }

    // "EQ" inputs that do not stream hold one value through a call: compared once.
    template <bool Twice, bool EqMoving> void process(int32_t start, int32_t count) {
        Band a = bandA, b = bandB;
        RingFrame f = ring;
        Corners cA, cB;
        auto play = [&](int32_t i, const Corners& ca, const Corners& cb) {
            const float xA = a(inA[i], ca), xB = b(inB[i], cb);
            if (Twice)
                out[i] = f(xA, xB, [](float uA, float uB) { return uA * uB; });
            else
                out[i] = xB * xA;
        };
        int32_t i = start;
        if constexpr (EqMoving) {
            // The corners of moving "EQ" inputs sixteen samples at a time; equal inputs give
            // equal corners, but for 0 V, where +0 and −0 compare equal: such blocks go per
            // sample, as the cache does.
            using zemofilter::kLaneBlock;
            for (; i + kLaneBlock <= start + count; i += kLaneBlock) {
                if (!zemofilter::lanes::noZero(eqA + i, kLaneBlock) ||
                    !zemofilter::lanes::noZero(eqB + i, kLaneBlock)) {
                    for (int32_t k = i; k < i + kLaneBlock; ++k) {
                        refresh(eqA[k], eqB[k], cA, cB);
                        play(k, cA, cB);
                    }
                    continue;
                }
                zemofilter::CornerLanes la, lb;
                la.set(poles, eqA + i);
                lb.set(poles, eqB + i);
                for (int32_t j = 0; j < kLaneBlock; ++j)
                    play(i + j, la.at(j), lb.at(j));
                cachedEqA = eqA[i + kLaneBlock - 1], cornersA = la.at(kLaneBlock - 1);
                cachedEqB = eqB[i + kLaneBlock - 1], cornersB = lb.at(kLaneBlock - 1);
            }
        } else if (count > 0) {
            refresh(eqA[start], eqB[start], cA, cB);
        }
        for (; i < start + count; ++i) {
            if (EqMoving) refresh(eqA[i], eqB[i], cA, cB);
            play(i, cA, cB);
        }
        bandA = a, bandB = b;
        ring = f;
    }

    // Zeros, the output announced constant on every call, and sleep after a block.
    void processSilent(int32_t start, int32_t count) {
        resetFilters();
        std::memset(out + start, 0, sizeof(float) * static_cast<size_t>(count));
        pin(kOut)->setOutputStatus(sampleClock(), STATUS_ONE_CHANGE);
        sleepCountdown(sleepCounter, count);
    }

    // Pins' variables: audio buffers (1.0 = 10 V) and the switches.
    float* inA = nullptr;
    float* inB = nullptr;
    float* out = nullptr;
    float* level = nullptr; // declared, not read: the output is the plain product
    float* voice = nullptr; // a rise through 0 V clears the filters
    float* eqA = nullptr;   // band of input A: 0..5 V raise the upper corner, 5..10 V the lower
    float* eqB = nullptr;
    int16_t onA = 0, onB = 0;
    int16_t over = 0;
    int16_t mode = kRing; // the last "Over" value in the list

    float* poles = nullptr;
    int32_t sleepCounter = 0;
    float prevVoice = 0.0f;
    float cachedEqA = 0.0f, cachedEqB = 0.0f;
    Corners cornersA, cornersB;
    Band bandA, bandB;
    RingFrame ring;
};

} // namespace

SE_MODULE_ENTRY(Module, "ZEMO-RING ZEMOPM CS", "ZEMO-RING ZEMOPM CS",
                "ZEMO-RING ZEMOPM CS: band-filtered ring modulator, by Zemo")
