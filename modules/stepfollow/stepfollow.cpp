// Stepfollow: plays a pattern of the step sequencer's shared memory on its own clock, as a further
// voice: pitch, gate and two accents, the accents optionally gliding. It writes its loop settings
// and its position into the control block's entries for its pattern, where the sequencer and
// other followers see them.
#include <algorithm>
#include <array>
#include <cmath>

#include "mp/mp.h"
#include "pattern/stepping.h"
#include "pins.h"

namespace {

using namespace mp;
using namespace stepfollow;
using namespace pattern;

// Glides longer than this many samples (about six hours at 48 kHz) are held there, so that the
// counter stays an integer.
constexpr float LONGEST_GLIDE = 1073741824.0f;

// One accent: its lane value glides toward each step's value, and back to 0 at the gate's end
// when its glide mode says so.
struct Glide {
    // Current accent value before the glide amount scales it; ramps by step each sample while a
    // glide runs.
    float accum = 0.0f;
    // Per-sample increment: the distance to the target divided by the fractional sample count from
    // samplesFor.
    float step = 0.0f;
    // Whole samples the ramp lasts, from samplesFor truncated; the clamp to LONGEST_GLIDE keeps
    // this cast within int32_t.
    int32_t length = 0;
    int32_t counter = -1; // -1 when idle

    // Time law: x gives 2^(10x - 10) units of `unit` samples (one unit at 10 V), at least
    // `shortest` samples.
    static float samplesFor(float x, float unit, float shortest) {
        // Exponent in double: x = 1 gives 2^0 = 1 unit, x = 0.8 gives 2^-2 = 0.25 units, so with
        // unit 48000 that is 12000 samples.
        const double units = std::exp2(static_cast<double>(10.0f * x - 10.0f));
        float samples = static_cast<float>(units * static_cast<double>(unit));
        // Written as a negated compare so a NaN sample count also falls to `shortest`.
        if (!(samples >= shortest)) samples = shortest;
        return samples > LONGEST_GLIDE ? LONGEST_GLIDE : samples;
    }

    // Uses the rise time when the target is at or above the current value, else the fall time. It
    // leaves counter alone, so the ramp only runs once the caller has set counter to 0.
    void toward(float target, float rise, float fall, float unit, float shortest) {
        const float d = target - accum;
        const float samples = samplesFor(d >= 0.0f ? rise : fall, unit, shortest);
        step = d / samples;
        length = static_cast<int32_t>(samples);
    }

    // Starts a ramp from the current value to 0 over the fall time, always in seconds (unit =
    // sampleRate), and arms it itself by zeroing counter.
    void back(float fall, float sampleRate, float shortest) {
        const float samples = samplesFor(fall, sampleRate, shortest);
        step = -accum / samples;
        length = static_cast<int32_t>(samples);
        counter = 0;
    }

    // An amount of exactly 0 forces the value to 0 without touching counter. Otherwise the value
    // moves one step per call until length steps are done, and counter then returns to -1.
    float next(float amount) {
        if (amount == 0.0f) {
            accum = 0.0f;
        } else if (counter >= 0 && counter < length) {
            accum += step;
            ++counter;
        } else {
            counter = -1;
        }
        return accum * amount;
    }
};

class Module : public MpBase {
  public:
    explicit Module(IMpUnknown* hostObject) : MpBase(hostObject) {
        initPin(CLOCK, clock);
        initPin(THRESHOLD, threshold);
        initPin(RESTART, restart);
        initPin(GATE_LENGTH, gateLength);
        initPin(STEP_RATE, stepRate);
        initPin(SHUFFLE_AMOUNT, shuffleAmount);
        initPin(CV_OUT, cvOut);
        initPin(GATE_OUT, gateOut);
        initPin(ACC1_GLIDE_OUT, glideOut[0]);
        initPin(ACC2_GLIDE_OUT, glideOut[1]);
        initPin(SPARE, spare);
        initPin(RUN, run);
        initPin(RESTART_STEP, restartStep);
        initPin(PAGE_LOOP_FIRST, pageLoopFirst);
        initPin(PAGE_LOOP_LAST, pageLoopLast);
        initPin(PATTERN_LOOP_FIRST, patternLoopFirst);
        initPin(PATTERN_LOOP_LAST, patternLoopLast);
        initPin(GATE_MODE, gateMode);
        initPin(PATTERN, patternPin);
        initPin(CV_PATTERN, lanePattern[CV]);
        initPin(GATE_PATTERN, lanePattern[GATE]);
        initPin(ACC1_PATTERN, lanePattern[ACC1]);
        initPin(ACC2_PATTERN, lanePattern[ACC2]);
        initPin(DURATION_PATTERN, lanePattern[DUR]);
        initPin(SHUFFLE_PATTERN, lanePattern[RND]);
        initPin(LATE_CLOCK, lateClock);
        initPin(ACC1_OUT, accOut[0]);
        initPin(ACC2_OUT, accOut[1]);
        initPin(ACC1_GLIDE_AMOUNT, glideAmount[0]);
        initPin(ACC1_RISE, rise[0]);
        initPin(ACC1_FALL, fall[0]);
        initPin(ACC2_GLIDE_AMOUNT, glideAmount[1]);
        initPin(ACC2_RISE, rise[1]);
        initPin(ACC2_FALL, fall[1]);
        initPin(JUMP_PAGE, jumpPage);
        initPin(JUMP_COUNT, jumpCount);
        initPin(LIVE_CV, liveCv);
    }

    // Runs before any processing. It resets the follower to "not started" with the gate and both
    // glides idle, and begins on the silent routine until pinsUpdated picks one.
    int32_t openModule() override {
        memory.open(host);
        started = false;
        stepGate.samples = -1;
        glides[0].counter = glides[1].counter = -1;
        sampleRate = getSampleRate();
        // Falls back to 44100 Hz for a zero, negative, NaN or implausibly large host rate, because
        // every time in samples derives from it.
        if (!(sampleRate > 0.0f && sampleRate < 1e7f)) sampleRate = 44100.0f;
        // Shortest glide is one millisecond: 48 samples at 48 kHz.
        minGlide = sampleRate * 0.001f;
        setProcessRoutine(&Module::processSilence);
        return MpBase::openModule();
    }

    // Runs whenever pins change. It republishes this follower's settings into the shared control
    // block and chooses the process routine from the run pin and the recording flag, as read at
    // that moment.
    void pinsUpdated() override {
        // Pattern numbers are held to 0-5 wherever they address memory.
        p = clampPattern(patternPin.value);
        for (int32_t l = 0; l < LANES; ++l)
            lanes[l] = memory.lane(l) + slot(clampPattern(lanePattern[l].value), 0);
        memory.setEntry(ctrl::RESTART_STEP + p, restartStep.value);
        memory.setEntry(ctrl::PAGE_FIRST + p, pageLoopFirst.value);
        memory.setEntry(ctrl::PAGE_LAST + p, pageLoopLast.value);
        memory.setEntry(ctrl::PATTERN_FIRST + p, patternLoopFirst.value);
        memory.setEntry(ctrl::PATTERN_LAST + p, patternLoopLast.value);
        memory.setEntry(ctrl::GATE_MODE + p, gateMode.value);
        memory.setEntry(ctrl::JUMP_PAGE + p, jumpPage.value);
        memory.setEntry(ctrl::JUMP_COUNT + p, jumpCount.value);
        // Before the first clocked step, the start position tracks the loop settings just written,
        // so the first step plays the loop's start rather than an advanced position.
        if (!started) {
            // Until the first step: the loop's start in the sequencer's direction.
            const Loop loop = memory.loop(p);
            const bool backward = memory.entry(ctrl::DIRECTION) == ctrl::DIRECTION_BACKWARD;
            at.stepInPage = backward ? loop.pageLast : loop.pageFirst;
            at.pageOffset = backward ? loop.patternLast : loop.patternFirst;
            current = at.step();
        }

        const bool recording = memory.entry(ctrl::RECORD) == 1;
        // A changed gate mode or gate length, or recording seen while recordSeen is false, drops
        // any running gate and glide. Without this, a gate started under the old settings would
        // keep running.
        if (gateMode.isUpdated || gateLength.isUpdated || (recording && !recordSeen)) {
            stepGate.idle();
            glides[0].counter = glides[1].counter = -1;
            recordSeen = recording;
        }

        // Only a run value of exactly 1 plays. The recording variant is fixed here, so a change of
        // the RECORD entry takes effect at the next pinsUpdated.
        if (run.value == 1) {
            for (MpAudioOutPin* out : outputs())
                out->setStreaming(true);
            memory.setEntry(ctrl::FOLLOWER_PLAYING + p, 1);
            if (recording)
                setProcessRoutine(&Module::follow<true>);
            else
                setProcessRoutine(&Module::follow<false>);
            allowSleep(false);
        } else {
            memory.setEntry(ctrl::FOLLOWER_PLAYING + p, 0);
            for (MpAudioOutPin* out : outputs())
                out->setStreaming(false);
            setProcessRoutine(&Module::processSilence);
            allowSleep(true);
        }
    }

  private:
    // The six audio outputs in one list, shared by streaming, silence and zero-filling.
    std::array<MpAudioOutPin*, 6> outputs() {
        return {&cvOut, &gateOut, &glideOut[0], &glideOut[1], &accOut[0], &accOut[1]};
    }

    void processSilence(int32_t start, int32_t count) {
        for (MpAudioOutPin* out : outputs())
            std::fill_n(out->buffer + start, count, 0.0f);
    }

    // processFollow (Recording false) and processFollowRecording (Recording true).
    template <bool Recording> void follow(int32_t start, int32_t count) {
        const StepSettings s(memory, p);
        const int32_t glideMode[2] = {memory.entry(ctrl::GLIDE_MODE_1),
                                      memory.entry(ctrl::GLIDE_MODE_2)};
        // The sequencer records into this follower's pattern.
        const bool live =
            Recording && memory.entry(ctrl::RECORD) == 1 && memory.entry(ctrl::PATTERN) == p;

        // Every pointer is offset by start, so index n below is the block-relative sample.
        const float* clk = clock.buffer + start;
        const float* level = threshold.buffer + start;
        const float* again = restart.buffer + start;
        const float* length = gateLength.buffer + start;
        const float* rate = stepRate.buffer + start;
        const float* amount = shuffleAmount.buffer + start;
        const float* late = lateClock.buffer + start;
        const float* liveIn = liveCv.buffer + start;
        float* outCv = cvOut.buffer + start;
        float* outGate = gateOut.buffer + start;

        // The state lives in locals through the loop (an output store could otherwise alias
        // it) and goes back after.
        StepGate g = stepGate;
        Glide glide[2] = {glides[0], glides[1]};
        Position pos = at;
        int32_t step = current;
        bool begun = started;
        float previous = prevMix;
        float restartSeen = lastRestart;
        int32_t passes = passCount;
        // The step is clamped to a valid index before each sample's lane reads.
        for (int32_t n = 0; n < count; ++n) {
            step = clampStep(step);
            const float c = clk[n];
            float mix;
            if constexpr (Recording)
                mix = c;
            else
                mix = c + lanes[RND][step] * amount[n] * (late[n] - c);
            if (!Recording) g.freeInModesBelowTwo(s.gateMode);

            bool due = false;
            // While hold is set, no step comes from the clock, the restart input or the reset.
            if (!s.hold) {
                if constexpr (Recording)
                    due = (previous < 0.0f && 0.0f <= mix) || s.reset;
                else
                    due = g.clockDue(previous, level[n], mix) ||
                          (again[n] > 0.0f && again[n] != restartSeen) || s.reset;
            }
            // A new step: both glide counters restart at 0, which arms the ramps that toward sets
            // up below.
            if (due) {
                glide[0].counter = glide[1].counter = 0;
                // The very first step plays the current position without advancing. Later steps
                // advance, then publish the position to the control block.
                if (begun && s.moves) {
                    if constexpr (Recording)
                        advanceRecording(pos, s);
                    else
                        advancePlaying(pos, s, again[n] > 0.0f, passes, s.loop.jumpCount);
                    showPosition(pos);
                }
                step = pos.step();
                // Remembers this step's restart input, so a steady positive restart value triggers
                // only once.
                restartSeen = again[n];
                // The gate starts before the glides because a glide mode of 0 times its glides in
                // step periods and reads g.period, which this call sets. The duration is the DUR
                // lane × gate length × 10.
                g.start(Recording ? 1.0f : lanes[GATE][step], stepPeriod(sampleRate, rate[n]),
                        lanes[DUR][step] * length[n] * 10.0f);
                for (int32_t a = 0; a < 2; ++a)
                    if (glideAmount[a].buffer[start + n] != 0.0f)
                        glide[a].toward(lanes[ACC1 + a][step], rise[a].buffer[start + n],
                                        fall[a].buffer[start + n],
                                        glideMode[a] != 0 ? sampleRate : g.period, minGlide);
                pos.stepInPage = clampInt(pos.stepInPage, 1, PAGE_STEPS);
                begun = true;
            }
            // A jump request while held moves the position at once, even though no step is
            // clocked: a jump when the position moves, else the restart step.
            if (!Recording && s.hold && begun && s.jumpSwitch) {
                passes = 0;
                if (s.moves)
                    jump(pos, s.forward, s.loop);
                else
                    pos.stepInPage = s.loop.restartStep;
                showPosition(pos);
            }

            // Kept in 1..PAGE_STEPS every sample, because RECORD_STEP below is indexed by it.
            pos.stepInPage = clampInt(pos.stepInPage, 1, PAGE_STEPS);
            step = clampStep(step);
            if constexpr (Recording) {
                g.endWhenNegative(c);
            } else if (g.endByMode(s, mix < level[n], lanes[DUR][step] * length[n] * 10.0f)) {
                for (int32_t a = 0; a < 2; ++a)
                    if (glideAmount[a].buffer[start + n] != 0.0f && glideMode[a] == 2)
                        glide[a].back(fall[a].buffer[start + n], sampleRate, minGlide);
            }

            // Kept for the edge test on the next sample, including across blocks through prevMix.
            previous = mix;
            // While the sequencer records into this pattern and marks the current page step, the
            // live input replaces the stored CV.
            outCv[n] = live && memory.entry(ctrl::RECORD_STEP + pos.stepInPage) == 1
                           ? liveIn[n]
                           : lanes[CV][step];
            outGate[n] = g.output();
            for (int32_t a = 0; a < 2; ++a) {
                glideOut[a].buffer[start + n] = glide[a].next(glideAmount[a].buffer[start + n]);
                // The plain accent output is the lane value itself. Only the glide output is
                // ramped and scaled by the glide amount.
                accOut[a].buffer[start + n] = lanes[ACC1 + a][step];
            }
        }
        // The state goes back to the members after the loop so that the next block continues from
        // here.
        stepGate = g;
        glides[0] = glide[0];
        glides[1] = glide[1];
        at = pos;
        current = step;
        started = begun;
        prevMix = previous;
        lastRestart = restartSeen;
        passCount = passes;
    }

    // Lets the sequencer and other followers see where this follower is.
    void showPosition(const Position& pos) {
        memory.setEntry(ctrl::FOLLOWER_STEP + p, pos.stepInPage);
        memory.setEntry(ctrl::FOLLOWER_PAGE + p, pos.pageOffset);
    }

    MpAudioInPin clock;
    MpAudioInPin threshold;
    MpAudioInPin restart;
    MpAudioInPin gateLength;
    MpAudioInPin stepRate;
    MpAudioInPin shuffleAmount;
    MpAudioOutPin cvOut;
    MpAudioOutPin gateOut;
    MpAudioOutPin glideOut[2];
    MpIntInPin spare;
    MpIntInPin run;
    MpIntInPin restartStep;
    MpIntInPin pageLoopFirst;
    MpIntInPin pageLoopLast;
    MpIntInPin patternLoopFirst;
    MpIntInPin patternLoopLast;
    MpIntInPin gateMode;
    MpIntInPin patternPin;
    MpIntInPin lanePattern[LANES];
    MpAudioInPin lateClock;
    MpAudioOutPin accOut[2];
    MpAudioInPin glideAmount[2];
    MpAudioInPin rise[2];
    MpAudioInPin fall[2];
    MpIntInPin jumpPage;
    MpIntInPin jumpCount;
    MpAudioInPin liveCv;

    Memory memory;
    // Null until pinsUpdated sets them, which the host does before running a play routine.
    const float* lanes[LANES] = {}; // each lane at the first slot of its chosen pattern
    int32_t p = 0;
    float sampleRate = 44100.0f;
    float minGlide = 44.1f;

    bool started = false;
    // Recording state as of the last gate reset in pinsUpdated. It changes only inside that reset
    // branch.
    bool recordSeen = false;
    Position at;
    int32_t current = 1; // the step played, 1-256
    StepGate stepGate;
    float prevMix = 0.0f;
    // Restart input value at the latest step, compared against the restart input to tell a new
    // restart.
    float lastRestart = 0.0f;
    // Pass counter handed to advancePlaying, which compares it with the loop's jump count. A held
    // jump sets it to 0.
    int32_t passCount = 0;
    Glide glides[2];
};

} // namespace

// Registers Module with the host under this identifier.
MP_REGISTER_PROCESSOR(Module, u"ZEMO16-ZIZAZEV-DSP");
