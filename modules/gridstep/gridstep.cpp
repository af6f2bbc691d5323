// Gridstep: a 16-page step sequencer whose patterns live in host-shared memory. It plays the
// current pattern on a clock (a pitch and a gate), records pitches into it, copies, saves and
// loads patterns, and publishes the page it plays for its editor. Step followers read the same
// memory and play further voices; the control block carries the settings between them.
//
// This file binds the pins, handles control changes and runs the play, record and silent
// routines; pattern files and copies are in pattern_files.cpp, stepping in pattern/stepping.h.
#include <algorithm>
#include <array>
#include <cstring>

#include "mp/mp.h"
#include "pattern/stepping.h"
#include "pattern_files.h"
#include "pins.h"

namespace {

using namespace mp;
using namespace gridstep;
using namespace pattern;

// Written to all four auxiliary outputs on every block of the play and record routines;
// processSilence writes 0 there instead.
constexpr float AUX_LEVEL = 1e-7f; // the auxiliary outputs while running
// Size of both blobs; a page edit of any other size is ignored in pinsUpdated.
constexpr int32_t PAGE_VIEW_BYTES = PAGE_BLOB_FLOATS * 4;
// The snapshot starts at CV slot 1, so snapshot[i] holds slot i + 1; the record routine reads slot
// base + step as snapshot[base + step - 1].
constexpr int32_t SNAPSHOT_FLOATS = LANE_FLOATS - 1; // CV slots 1-1559

// pinsUpdated mirrors the controls into the shared control block, handles triggers and picks the
// process routine; run<> then steps and plays per sample and publishes the page view about thirty
// times a second.
class Module : public MpBase {
  public:
    explicit Module(IMpUnknown* hostObject) : MpBase(hostObject) {
        initPin(SPARE_BLOB_OUT, spareBlobOut);
        initPin(PAGE_VIEW_OUT, pageViewOut);
        initPin(PAGE_EDIT_IN, pageEditIn);
        initPin(RECORD_CV_IN, recordCvIn);
        initPin(CLOCK_IN, clockIn);
        initPin(THRESHOLD_IN, thresholdIn);
        initPin(ADVANCE_IN, advanceIn);
        initPin(GATE_SCALE_IN, gateScaleIn);
        initPin(RATE_IN, rateIn);
        initPin(RANDOM_AMOUNT_IN, randomAmountIn);
        initPin(CV_OUT, cvOut);
        initPin(GATE_OUT, gateOut);
        initPin(AUX_OUT_1, auxOut[0]);
        initPin(AUX_OUT_2, auxOut[1]);
        initPin(LANE_SELECT, laneSelect);
        initPin(PATTERN, patternPin);
        initPin(RECORD_SWITCH, recordSwitch);
        for (int32_t k = 0; k < PAGE_STEPS; ++k)
            initPin(RECORD_STEP_1 + k, recordStep[k]);
        for (int32_t k = 0; k < PAGE_STEPS; ++k)
            initPin(GATE_BUTTON_1 + k, gateButton[k]);
        initPin(RUN_SWITCH, runSwitch);
        initPin(UNUSED_50, unusedInt[0]);
        initPin(RESET_SWITCH, resetSwitch);
        initPin(DIRECTION, direction);
        for (int32_t k = 0; k < 4; ++k)
            initPin(UNUSED_53 + k, unusedInt[1 + k]);
        initPin(COPY_TRIGGER, copyTrigger);
        initPin(SOURCE_OFFSET, sourceOffset);
        initPin(DEST_OFFSET, destOffset);
        initPin(FILE_NAME, fileName);
        initPin(FILE_ACTION, fileAction);
        initPin(FILE_TRIGGER, fileTrigger);
        initPin(GATE_MODE, gateMode);
        initPin(SOURCE_PATTERN, sourcePattern);
        initPin(DEST_PATTERN, destPattern);
        initPin(AUTO_LOAD, autoLoad);
        initPin(ALT_CLOCK_IN, altClockIn);
        initPin(RANGE_FIRST, rangeFirst);
        initPin(RANGE_LAST, rangeLast);
        initPin(TRANSPOSE_IN, transposeIn);
        initPin(RECORD_SOURCE, recordSource);
        initPin(RESTORE_SWITCH, restoreSwitch);
        initPin(AUX_OUT_3, auxOut[2]);
        initPin(AUX_OUT_4, auxOut[3]);
        for (int32_t k = 0; k < 6; ++k)
            initPin(UNUSED_75 + k, unusedAudio[k]);
        initPin(UNUSED_81, unusedInt[5]);
        initPin(LOAD_MODE, loadMode);
        initPin(JUMP_MODE, jumpMode);
        initPin(HOLD_SWITCH, holdSwitch);
        initPin(JUMP_SWITCH, jumpSwitch);
        initPin(GLIDE_MODE_1, glideMode[0]);
        initPin(GLIDE_MODE_2, glideMode[1]);
        // The page view keeps its size for good: publishing it never allocates.
        setOffView();
        // setOffView runs first, so the first blob already shows page 1 with every step at 0.8 and
        // no note.
        pageViewOut.value.assign(PAGE_VIEW_BYTES, pageView);
    }

    int32_t openModule() override {
        memory.open(host);
        sampleRate = getSampleRate();
        // A NaN fails both comparisons, so NaN, zero, negative and absurdly high rates all fall
        // back to 44100.
        if (!(sampleRate > 0.0f && sampleRate < 1e7f)) sampleRate = 44100.0f;
        started = false;
        autoLoadState = 0;
        initialised = false;
        busy = false;
        displayCounter = 0;
        playLight = 1.0f;
        stepGate.samples = -1;
        lastCv = 0.5f;
        // One thirtieth of a second: at 44100 Hz this gives 1470, the field's default.
        displayInterval = static_cast<int32_t>(sampleRate * 0.033333335f);
        // Silence until pinsUpdated chooses a routine.
        setProcessRoutine(&Module::processSilence);
        return MpBase::openModule();
    }

    void pinsUpdated() override {
        // The first update after open arms a single auto-load; it runs only once the run switch is
        // on.
        if (!initialised) {
            initialised = true;
            autoLoadState = 1;
        }
        // Mirroring comes first, so currentPattern below reads the freshly clamped pattern pin.
        mirrorControls();
        const int32_t p = currentPattern();
        // This runs on every update, so a pattern no follower plays has its range, jump and
        // gate-mode entries rewritten each time.
        if (memory.patternEntry(ctrl::FOLLOWER_PLAYING, p) == 0) writeDefaults(p);
        // Until the first step has started, the position is parked at the start of the range: the
        // last page step and last page offset when going backward, the first ones otherwise.
        if (!started) {
            const bool backward = direction.value == ctrl::DIRECTION_BACKWARD;
            at.stepInPage = memory.patternEntry(backward ? ctrl::PAGE_LAST : ctrl::PAGE_FIRST, p);
            at.pageOffset =
                memory.patternEntry(backward ? ctrl::PATTERN_LAST : ctrl::PATTERN_FIRST, p);
            absStep = at.step();
        }
        const bool recordOn = recordSwitch.value == 1;
        // The gate is reset when its mode or scale changes or when recording is switched on.
        if (gateMode.isUpdated || gateScaleIn.isUpdated || (recordOn && !recordWasOn)) {
            stepGate.idle();
            recordWasOn = recordOn;
        }
        // Turning record on takes a copy of the CV lane; a record source other than 0 then records
        // from this copy plus the transpose input, and the restore switch writes the copy back.
        if (recordSwitch.isUpdated && recordOn)
            std::copy_n(memory.lane(CV) + 1, SNAPSHOT_FLOATS, snapshot);
        if (restoreSwitch.isUpdated && restoreSwitch.value == 1)
            std::copy_n(snapshot, SNAPSHOT_FLOATS, memory.lane(CV) + 1);
        if (pageEditIn.isUpdated && pageEditIn.value.getSize() == PAGE_VIEW_BYTES) takePageEdit(p);
        if (copyTrigger.isUpdated && copyTrigger.value == 1) copySteps(memory, transfer());
        // Files are handled only after the first step has started; busy keeps a second file action
        // out while one runs.
        if (fileTrigger.isUpdated && fileTrigger.value == 1 && !busy && started) {
            busy = true;
            if (fileAction.value == 1)
                save();
            else
                load();
            busy = false;
        }

        if (runSwitch.value == 1 && initialised) {
            // An auto-load does not wait for the first step, unlike the file trigger; state 2
            // keeps it to once per open, since openModule sets the state back to 0.
            if (autoLoad.value == 1 && autoLoadState == 1) {
                busy = true;
                load();
                busy = false;
                autoLoadState = 2;
            }
            // Gate buttons are read only here, while running: a button pressed while stopped and
            // still held is applied when the run switch turns on.
            pressGateButtons(p);
            for (MpAudioOutPin* out : outputs())
                out->setStreaming(true);
            // RECORD was mirrored from the record switch above, so the switch picks the record or
            // play routine.
            if (memory.entry(ctrl::RECORD) == 1)
                setProcessRoutine(&Module::run<true>);
            else
                setProcessRoutine(&Module::run<false>);
            allowSleep(false);
        } else {
            // Stopped: the off view is published, the play light reset and every output stops
            // streaming and gets zeros.
            setOffView();
            publish();
            playLight = 1.0f;
            for (MpAudioOutPin* out : outputs())
                out->setStreaming(false);
            setProcessRoutine(&Module::processSilence);
            allowSleep(true);
        }
    }

  private:
    // Pattern numbers are held to 0-5 wherever they address memory.
    int32_t currentPattern() const { return clampPattern(memory.entry(ctrl::PATTERN)); }

    // Copies the controls into the control block, where StepSettings and followers read them; the
    // record-step and gate-button entries are 1-based, so step k + 1 sits at RECORD_STEP + k + 1,
    // as run reads them with stepInPage 1-16.
    void mirrorControls() {
        memory.setEntry(ctrl::RECORD, recordSwitch.value);
        for (int32_t k = 0; k < PAGE_STEPS; ++k) {
            memory.setEntry(ctrl::RECORD_STEP + 1 + k, recordStep[k].value);
            memory.setEntry(ctrl::GATE_BUTTON + 1 + k, gateButton[k].value);
        }
        memory.setEntry(ctrl::RUN, runSwitch.value);
        memory.setEntry(ctrl::PATTERN, clampPattern(patternPin.value));
        memory.setEntry(ctrl::RESET, resetSwitch.value);
        memory.setEntry(ctrl::DIRECTION, direction.value);
        memory.setEntry(ctrl::JUMP, jumpSwitch.value);
        memory.setEntry(ctrl::GLIDE_MODE_1, glideMode[0].value);
        memory.setEntry(ctrl::GLIDE_MODE_2, glideMode[1].value);
        memory.setEntry(ctrl::COPY_TRIGGER, copyTrigger.value);
        memory.setEntry(ctrl::SOURCE_OFFSET, sourceOffset.value);
        memory.setEntry(ctrl::DEST_OFFSET, destOffset.value);
        memory.setEntry(ctrl::FILE_ACTION, fileAction.value);
        memory.setEntry(ctrl::FILE_TRIGGER, fileTrigger.value);
        memory.setEntry(ctrl::HOLD, holdSwitch.value);
        memory.setEntry(ctrl::SOURCE_PATTERN, sourcePattern.value);
        memory.setEntry(ctrl::DEST_PATTERN, destPattern.value);
        memory.setEntry(ctrl::JUMP_MODE, jumpMode.value);
    }

    // A pattern no follower plays takes the sequencer's own settings.
    void writeDefaults(int32_t p) {
        // Defaults: the whole first page (steps 1 to PAGE_STEPS, page offsets 0 to 0), a restart
        // at step 1, no jump page, a jump count of 16 and the gate mode pin.
        memory.setEntry(ctrl::RESTART_STEP + p, 1);
        memory.setEntry(ctrl::PAGE_FIRST + p, 1);
        memory.setEntry(ctrl::PAGE_LAST + p, PAGE_STEPS);
        memory.setEntry(ctrl::PATTERN_FIRST + p, 0);
        memory.setEntry(ctrl::PATTERN_LAST + p, 0);
        memory.setEntry(ctrl::GATE_MODE + p, gateMode.value);
        memory.setEntry(ctrl::JUMP_PAGE + p, 0);
        memory.setEntry(ctrl::JUMP_COUNT + p, 16);
    }

    Transfer transfer() const {
        // The copy and load settings, taken from the pins at the moment of the call.
        Transfer t;
        t.fileAction = fileAction.value;
        t.loadMode = loadMode.value;
        t.laneSelect = laneSelect.value;
        t.sourcePattern = sourcePattern.value;
        t.destPattern = destPattern.value;
        t.rangeFirst = rangeFirst.value;
        t.rangeLast = rangeLast.value;
        t.sourceOffset = sourceOffset.value;
        t.destOffset = destOffset.value;
        return t;
    }

    // The file name as the host resolves it; false for an empty name.
    bool resolve(char16_t* path) {
        // The host writes at most 260 characters; the terminator at 260 is set in any case, so the
        // 261-unit buffers always end.
        path[0] = 0;
        if (fileName.value.empty() || !host) return false;
        host->hostResolveFile(fileName.value.c_str(), 260, path);
        path[260] = 0;
        return path[0] != 0;
    }

    void save() {
        char16_t path[261];
        // A name that does not resolve saves nothing; the result of savePatterns is not checked.
        if (resolve(path)) savePatterns(memory, path);
    }

    void load() {
        char16_t path[261];
        // Loads into the lanes; earlier-form files are read through the earlier buffer.
        if (resolve(path)) loadPatterns(memory, path, transfer(), earlier);
    }

    // The page's first slot: a page offset that loops or jumps set beyond the pattern is held
    // to its last page.
    int32_t pageSlot(int32_t p) const { return slot(p, clampPageOffset(at.pageOffset)); }

    void takePageEdit(int32_t p) {
        float edit[PAGE_BLOB_FLOATS];
        // Floats 1-64 are the four lanes of the page, 16 each: edit[1 + l * 16 + k] becomes step k
        // + 1 of lane l, so edit[17] is ACC2 step 1; floats 0 and 65-127 are not read.
        std::memcpy(edit, pageEditIn.value.getData(), PAGE_VIEW_BYTES);
        const int32_t first = pageSlot(p) + 1;
        const Lane lanes[] = {ACC1, ACC2, DUR, RND};
        for (int32_t l = 0; l < 4; ++l)
            for (int32_t k = 0; k < PAGE_STEPS; ++k)
                memory.lane(lanes[l])[first + k] = laneValue(edit[1 + l * PAGE_STEPS + k]);
    }

    // A button that turns to 1 cycles its step's gate: off, on, tied, off.
    void pressGateButtons(int32_t p) {
        // Works on the current page of the current pattern; a gate holding any other value than
        // the three is left as it is.
        float* gate = memory.lane(GATE) + pageSlot(p);
        for (int32_t k = 0; k < PAGE_STEPS; ++k) {
            const int32_t value = gateButton[k].value;
            // Only a change from the last value seen counts, so a held button cycles its gate
            // once.
            if (value == gateButtonSeen[k]) continue;
            if (value == 1) {
                float& g = gate[1 + k];
                if (g == GATE_OFF)
                    g = GATE_ON;
                else if (g == GATE_ON)
                    g = GATE_TIE;
                else if (g == GATE_TIE)
                    g = GATE_OFF;
            }
            gateButtonSeen[k] = value;
        }
    }

    // The six audio outputs, for the streaming flags and for silence.
    std::array<MpAudioOutPin*, 6> outputs() {
        return {&cvOut, &gateOut, &auxOut[0], &auxOut[1], &auxOut[2], &auxOut[3]};
    }

    // The play routine (Record false) and the record routine (Record true).
    template <bool Record> void run(int32_t start, int32_t count) {
        const int32_t p = currentPattern();
        // Lanes are indexed from the pattern's slot 0 by the 1-based absolute step, so cv[step] is
        // that step's CV.
        const int32_t base = slot(p, 0);
        float* cv = memory.lane(CV) + base;
        const float* gate = memory.lane(GATE) + base;
        const float* dur = memory.lane(DUR) + base;
        const float* rnd = memory.lane(RND) + base;
        // The settings and the record flag are read once per block; a change takes effect in the
        // next block.
        const StepSettings s(memory, p);
        const bool recordOn = memory.entry(ctrl::RECORD) == 1;
        // Record source 0 records the live input; any other value records the snapshot plus
        // transpose.
        const bool liveSource = recordSource.value == 0;
        // Forward counts one step further than backward, as it always has.
        const int32_t countLimit = s.loop.jumpCount + (s.forward ? 1 : 0);

        const float* clock = clockIn.buffer + start;
        const float* threshold = thresholdIn.buffer + start;
        const float* advance = advanceIn.buffer + start;
        const float* gateScale = gateScaleIn.buffer + start;
        const float* rate = rateIn.buffer + start;
        const float* amount = randomAmountIn.buffer + start;
        const float* alt = altClockIn.buffer + start;
        const float* live = recordCvIn.buffer + start;
        const float* transpose = transposeIn.buffer + start;
        float* outCv = cvOut.buffer + start;
        float* outGate = gateOut.buffer + start;

        // The state lives in locals through the loop (an output store could otherwise alias
        // it) and goes back after.
        StepGate g = stepGate;
        Position pos = at;
        int32_t step = absStep;
        int32_t counted = stepsSinceJump;
        bool begun = started;
        float previous = prevMix;
        float lastAdvance = prevAdvance;
        float taken = recorded;
        float out = lastCv;
        for (int32_t n = 0; n < count; ++n) {
            // Clamped before rnd[step] is read, since the step may come from an earlier block.
            step = clampStep(step);
            const float c = clock[n];
            float mix;
            // Play blends the clock toward the alternative clock by RND times amount: clock 0.2,
            // alternative 1, RND 0.5 and amount 1 give 0.2 + 0.5 * 0.8 = 0.6; record uses the
            // plain clock.
            if constexpr (Record)
                mix = c;
            else
                mix = c + rnd[step] * amount[n] * (alt[n] - c);
            if (!Record) g.freeInModesBelowTwo(s.gateMode);

            bool due = false;
            // Hold stops every new step, the reset included.
            if (!s.hold) {
                if constexpr (Record)
                    due = (previous < 0.0f && 0.0f <= mix) || s.reset;
                else
                    due = g.clockDue(previous, threshold[n], mix) ||
                          (advance[n] > 0.0f && advance[n] != lastAdvance) || s.reset;
            }
            if (due) {
                if constexpr (Record) {
                    // The step that ends takes the value at its end.
                    if (recordOn && begun && !s.reset &&
                        memory.entry(ctrl::RECORD_STEP + pos.stepInPage) == 1) {
                        const float value =
                            liveSource ? live[n] : snapshot[base + step - 1] + transpose[n];
                        taken = laneValue(value);
                        cv[step] = taken;
                    }
                }
                // The first due step only sets begun without moving, so play starts on the
                // position parked in pinsUpdated.
                if (begun && s.moves) {
                    if constexpr (Record)
                        advanceRecording(pos, s);
                    else
                        advancePlaying(pos, s, advance[n] > 0.0f, counted, countLimit);
                }
                // The advance value is kept only at a step, so a new step needs a positive value
                // that differs from the one at the last step.
                if constexpr (!Record) lastAdvance = advance[n];
                step = pos.step();
                // Record gates open at level 1, play gates at the step's gate value; the gate
                // length is the DUR lane times the gate scale, times 10.
                g.start(Record ? 1.0f : gate[step], stepPeriod(sampleRate, rate[n]),
                        dur[step] * gateScale[n] * 10.0f);
                pos.stepInPage = clampInt(pos.stepInPage, 1, PAGE_STEPS);
                begun = true;
            }
            // While held, play jumps on each sample that the jump switch is on, once a step has
            // begun and the settings move.
            if (!Record && s.hold && begun && s.moves && s.jumpSwitch) jump(pos, s.forward, s.loop);

            pos.stepInPage = clampInt(pos.stepInPage, 1, PAGE_STEPS);
            step = clampStep(step);
            // Record ends the gate when the clock goes negative; play ends it as the gate mode
            // says, given whether the threshold is above the mix.
            if constexpr (Record)
                g.endWhenNegative(c);
            else
                g.endByMode(s, threshold[n] > mix, dur[step] * gateScale[n] * 10.0f);

            previous = mix;
            out = cv[step];
            if constexpr (Record)
                if (recordOn && memory.entry(ctrl::RECORD_STEP + pos.stepInPage) == 1) out = taken;
            outCv[n] = out;
            outGate[n] = g.output();
        }
        // The state goes back to the members for the next block.
        stepGate = g;
        at = pos;
        absStep = step;
        stepsSinceJump = counted;
        started = begun;
        prevMix = previous;
        prevAdvance = lastAdvance;
        recorded = taken;
        lastCv = out;
        for (int32_t k = 0; k < 4; ++k)
            std::fill_n(auxOut[k].buffer + start, count, AUX_LEVEL);
        displayCounter += count;
        // The counter runs on across blocks: with 1470 and blocks of 64, the view is shown after
        // 1472 samples, 23 blocks.
        if (displayCounter > displayInterval) showPosition(p);
    }

    void processSilence(int32_t start, int32_t count) {
        // All six outputs get zeros.
        for (MpAudioOutPin* out : outputs())
            std::fill_n(out->buffer + start, count, 0.0f);
    }

    // About thirty times a second: the page being played, or a follower's position on it.
    void showPosition(int32_t p) {
        // With a follower playing, the play position takes the follower's page and step; the
        // current step's light is playLight, 1 for the first view after start and 0 after that,
        // the others 1.
        if (memory.patternEntry(ctrl::FOLLOWER_PLAYING, p) == 1) {
            at.stepInPage = memory.patternEntry(ctrl::FOLLOWER_STEP, p);
            at.pageOffset = memory.patternEntry(ctrl::FOLLOWER_PAGE, p);
            std::fill_n(stepLights, PAGE_STEPS, 1.0f);
            stepLights[clampInt(at.stepInPage, 1, PAGE_STEPS) - 1] = playLight;
        } else {
            // Without a follower, -1 marks no note and every step shows at 0.6.
            lastCv = -1.0f;
            std::fill_n(stepLights, PAGE_STEPS, 0.6f);
        }
        displayCounter = 0;
        playLight = 0.0f;
        buildPageView(p);
        publish();
    }

    void buildPageView(int32_t p) {
        at.pageOffset = clampPageOffset(at.pageOffset);
        // Pages are numbered from 1: a page offset of 32 shows page 3.
        pageView[0] = static_cast<float>(at.pageOffset / PAGE_STEPS + 1);
        const int32_t first = slot(p, at.pageOffset);
        const float* gate = memory.lane(GATE) + first;
        float g[PAGE_STEPS + 1];
        for (int32_t k = 1; k <= PAGE_STEPS; ++k)
            g[k] = gate[k];
        // A tied step shows 2.5, an "on" step it ties into 2.
        if (memory.entry(ctrl::DIRECTION) >= 1) {
            if (at.pageOffset >= PAGE_STEPS && gate[0] == GATE_TIE && g[1] != 0.0f) g[1] = 2.0f;
            for (int32_t k = 1; k <= PAGE_STEPS; ++k) {
                if (gate[k] != GATE_TIE) continue;
                g[k] = 2.5f;
                const int32_t next = std::min(k + 1, PAGE_STEPS);
                if (gate[next] == GATE_ON) g[next] = 2.0f;
            }
        } else {
            if (gate[PAGE_STEPS + 1] == GATE_TIE && g[PAGE_STEPS] != 0.0f) g[PAGE_STEPS] = 2.0f;
            for (int32_t k = 1; k <= PAGE_STEPS; ++k) {
                if (gate[k] != GATE_TIE) continue;
                g[k] = 2.5f;
                const int32_t previous = std::max(k - 1, 1);
                if (gate[previous] == GATE_ON) g[previous] = 2.0f;
            }
        }
        // The first view after a pattern change is not scaled by the step lights.
        const bool samePattern = p == lastPatternShown;
        lastPatternShown = p;
        for (int32_t k = 1; k <= PAGE_STEPS; ++k) {
            // A tie at 2.5 shows 0.6 and the step it ties into 0.5.
            const float brightness = g[k] * 0.2f + 0.1f;
            pageView[k] = samePattern ? brightness * stepLights[k - 1] : brightness;
        }
        // lastCv 0.5 shows 69.0024, and the -1 of no follower shows -111.0048.
        pageView[17] = lastCv * 10.0f * 12.000481f + 9.0f;
        // Floats 18-81 are the page's ACC1, ACC2, DUR and RND values, 16 each, in the layout
        // takePageEdit reads back.
        const Lane lanes[] = {ACC1, ACC2, DUR, RND};
        for (int32_t l = 0; l < 4; ++l)
            std::copy_n(memory.lane(lanes[l]) + first + 1, PAGE_STEPS,
                        pageView + 18 + l * PAGE_STEPS);
    }

    // Switched off: page 1, every step at 0.8, no note.
    void setOffView() {
        // Only floats 0-17 are set; the lane values in 18-81 keep what was last shown.
        pageView[0] = 1.0f;
        std::fill_n(pageView + 1, PAGE_STEPS, 0.8f);
        pageView[17] = -1.0f;
    }

    void publish() {
        // The blob keeps its size, so the assign only copies.
        pageViewOut.value.assign(PAGE_VIEW_BYTES, pageView);
        pageViewOut.sendValue();
    }

    MpBlobOutPin spareBlobOut; // never written
    MpBlobOutPin pageViewOut;
    MpBlobInPin pageEditIn;
    MpAudioInPin recordCvIn; // recorded when the record source is 0
    MpAudioInPin clockIn;
    MpAudioInPin thresholdIn;    // the (randomised) clock rising through it starts a step
    MpAudioInPin advanceIn;      // a new positive value starts a step (and may jump)
    MpAudioInPin gateScaleIn;    // gate length scale, x 10
    MpAudioInPin rateIn;         // step rate, x 10 steps per second
    MpAudioInPin randomAmountIn; // how far the RND lane blends the clock toward altClockIn
    MpAudioOutPin cvOut;
    MpAudioOutPin gateOut;
    MpAudioOutPin auxOut[4];
    MpIntInPin laneSelect;
    MpIntInPin patternPin;
    MpIntInPin recordSwitch;
    MpIntInPin recordStep[PAGE_STEPS];
    MpIntInPin gateButton[PAGE_STEPS];
    MpIntInPin runSwitch;
    MpIntInPin unusedInt[6]; // pins 50, 53-56 and 81
    MpIntInPin resetSwitch;
    MpIntInPin direction; // 2 forward, 0 backward, other values hold
    MpIntInPin copyTrigger;
    MpIntInPin sourceOffset;
    MpIntInPin destOffset;
    MpTextInPin fileName;
    MpIntInPin fileAction; // 1 save, otherwise load (2 loads everything)
    MpIntInPin fileTrigger;
    MpIntInPin gateMode; // 0-3
    MpIntInPin sourcePattern;
    MpIntInPin destPattern;
    MpIntInPin autoLoad;
    MpAudioInPin altClockIn;
    MpIntInPin rangeFirst;
    MpIntInPin rangeLast;
    MpAudioInPin transposeIn;
    MpIntInPin recordSource;
    MpIntInPin restoreSwitch;
    MpAudioInPin unusedAudio[6]; // pins 75-80
    MpIntInPin loadMode;
    MpIntInPin jumpMode;
    MpIntInPin holdSwitch;
    MpIntInPin jumpSwitch;
    MpIntInPin glideMode[2];

    Memory memory;
    float sampleRate = 44100.0f;

    // The play position: page offset and step within the page.
    Position at;
    // 1-based step within the pattern, used to index the lanes.
    int32_t absStep = 1;
    // Steps counted toward the jump limit in advancePlaying.
    int32_t stepsSinceJump = 0;
    // Set by the first due step; until then pinsUpdated parks the position and file triggers are
    // ignored.
    bool started = false;
    // 0 after open, set to 1 by the first update.
    int32_t autoLoadState = 0; // 1: an auto-load is due, 2: done
    bool initialised = false;
    bool busy = false;
    bool recordWasOn = false;

    StepGate stepGate;
    float prevMix = 0.0f;
    float prevAdvance = 0.0f;
    float recorded = 0.0f;

    // Samples between page views, set to a thirtieth of a second at open.
    int32_t displayInterval = 1470;
    int32_t displayCounter = 0;
    float stepLights[PAGE_STEPS] = {};
    // Brightness of the current step in the next view.
    float playLight = 1.0f;
    // The CV last output, or -1 when no follower plays; drawn as float 17.
    float lastCv = 0.5f;
    // -1 matches no pattern, so the first view is drawn without step lights.
    int32_t lastPatternShown = -1;
    float pageView[PAGE_BLOB_FLOATS] = {};
    // Last value seen per gate button, for edge detection.
    int32_t gateButtonSeen[PAGE_STEPS] = {};

    float snapshot[SNAPSHOT_FLOATS] = {};
    // Holds an earlier-form file while it is loaded.
    float earlier[EARLIER_FLOATS] = {};
};

} // namespace

// Registered under the same id as the editor in editor.cpp.
MP_REGISTER_PROCESSOR(Module, u"ZEMO16-ZIZAZEV");
