/*
 * Runs the envelope declared in envelope.h one host call at a time. open fixes the rate constants,
 * and the module calls refreshTimes before each runStart or runRelease so that the time and
 * sustain inputs become per-sample phase steps; only inputs that differ from their cached values
 * are recomputed. start and beginRelease choose the stage, shape and ranges, and nudge those
 * caches so the next refreshTimes rebuilds the steps under the new ranges. runStart dispatches on
 * the stage to one loop per stage, compiled per law and shape, and a loop whose stage ends hands
 * the rest of that sample to continueSample. level, phase and stage carry over between calls, and
 * runRelease is followed by releaseFinished.
 */
#include "envelope.h"

namespace envelo {

namespace {

// Examples: 1.5 gives 1 and -0.2 gives 0.
float clampSustain(float x) {
    // Written so that NaN reads as 0: the sustain feeds every later level and attack span.
    const float s = x > 0.0f ? x : 0.0f;
    return s < 1.0f ? s : 1.0f;
}

} // namespace

void Envelope::open(float sampleRate) {
    samplePeriod = 1.0f / sampleRate;
    minTime = 0.001f;
    // At 44100 Hz, samplePeriod is about 22.7 µs and maxStep about 0.0227, the phase step of the
    // shortest (1 ms) stage. delayScale is 441000, the samples per buffer unit of delay at one
    // second per volt with 0.1 = 1 V.
    maxStep = samplePeriod / minTime;
    holdFadeScale = 0.1f * maxStep;
    delayScale = 10.0f * sampleRate;
    fadeStep = maxStep;
    stage = kIdle;
    delayCount = 0.0f;
    phase = 0.0f;
    level = 0.0f;
    silentCount = 0;
    // Seeds the caches with -0.0001, so the first refreshTimes recomputes each time unless an
    // input equals exactly that value.
    lastAttack = lastDecay = lastSustain = lastRelease = -0.0001f;
    attackRange = decayRange = kNormalRange;
    releaseRange = kLongRange;
}

// The inputs are cached raw, so a range change alone does not recompute; start and beginRelease
// nudge the caches to force it.
void Envelope::refreshTimes(float attack, float decay, float sustainIn, float release) {
    if (attack != lastAttack) {
        lastAttack = attack;
        // Example: attack 0.5 (5 V) in the normal range gives 2^(5-10) = 1/32 s and a step of
        // about 0.000726 at 44100 Hz. At 0 V the time is 2^-10 ≈ 0.98 ms, which is not above
        // minTime, so the step is maxStep.
        attackTime = stageSeconds(attackVolts(attack), attackRange);
        attackStep = stepOf(attackTime);
    }
    if (decay != lastDecay) {
        lastDecay = decay;
        // Decay uses the same conversion as the attack: 10 V per buffer unit, negatives read as 0.
        decayTime = stageSeconds(attackVolts(decay), decayRange);
        decayStep = stepOf(decayTime);
    }
    if (release != lastRelease) {
        lastRelease = release;
        const float x = releaseInput(release);
        // Example: release 0.1 (1 V) in the default long range gives 2^(1-6.666666) ≈ 0.0197 s.
        releaseTime = stageSeconds(10.0f * x, releaseRange);
        releaseStep = stepOf(releaseTime);
        // While the release is held, a restart fades out over x/100 seconds from full scale.
        if (releaseAdvance == 0.0f) fadeStep = holdFadeScale / x;
    }
    if (sustainIn != lastSustain) {
        lastSustain = sustainIn;
        sustain = clampSustain(sustainIn);
        // Example: sustain 0.7 gives decaySpan 0.3, the height over which the decay curve is
        // scaled.
        decaySpan = 1.0f - sustain;
    }
}

void Envelope::start(bool fromZero, int32_t attackShape, bool attackLong, bool decayLong,
                     float attack, float decay, float sustainIn) {
    // Nudged so the next refreshTimes recomputes the times under the ranges set just below.
    lastAttack = attack + kCacheNudge;
    lastDecay = decay + kCacheNudge;
    lastSustain = sustainIn + kCacheNudge;
    setAttackRange(attackLong);
    setDecayRange(decayLong);
    shapeIndex = static_cast<int16_t>(attackShape);
    releaseDone = false;
    delayCount = 0.0f;
    phase = 0.0f;
    // start leaves level alone. With fromZero the fade stage first brings it to 0; otherwise the
    // attack resumes from it.
    if (fromZero) {
        attackOffset = 0.0f;
        attackSpan = 1.0f;
        stage = kFade;
    } else {
        // Example: from level 0.4, offset 0.4 and span 0.6, so the level is 0.4 + 0.6·curve, and
        // law B steps the phase at 0.6·attackStep.
        attackOffset = level;
        attackSpan = 1.0f - level;
        stage = kDelay;
    }
}

void Envelope::beginRelease(int32_t releaseShape, bool releaseLong, float release) {
    // The curve is scaled by the level at the moment of release, and the phase runs down from 1.
    // The nudge makes the next refreshTimes rebuild the release step and the hold fade.
    lastRelease = release + kCacheNudge;
    setReleaseRange(releaseLong);
    releaseStart = level;
    shapeIndex = static_cast<int16_t>(releaseShape);
    releaseDone = false;
    phase = 1.0f;
    silentCount = 0;
}

void Envelope::setHold(bool hold) {
    if (hold) {
        // releaseAdvance multiplies the release step, so 0 freezes the release where it is.
        releaseAdvance = 0.0f;
        fadeStep = maxStep;
    } else {
        releaseAdvance = 1.0f;
    }
}

const float* Envelope::tableOf(int32_t curve) const {
    // An out-of-range shape index reads as null, the same as an empty entry.
    return curve >= 0 && curve < kCurveCount ? tables[curve] : nullptr;
}

// The decay starts at the top and walks the phase from 1 toward 0. The decay shape comes from the
// caller because shapeIndex still holds the attack shape.
void Envelope::endAttack(int32_t decayShape) {
    level = 1.0f;
    phase = 1.0f;
    shapeIndex = static_cast<int16_t>(decayShape);
    stage = kDecay;
}

template <Law L> float Envelope::decayPhaseStep() const {
    // Example for law B: sustain 0.75 gives decaySpan 0.25, so a decayStep of 0.001 advances the
    // phase only 0.00025 per sample.
    return L == Law::A ? decayStep : decayStep * decaySpan;
}

// Falls through the stages within one sample. A zero delay starts the attack at once, and an
// attack that reaches 1 hands over to the decay, which may reach sustain in the same sample. No
// output is written here, because the calling loop already wrote this sample from the level before
// its update.
template <Law L> void Envelope::continueSample(float delaySample, int32_t decayShape) {
    if (stage == kDelay) {
        // Delay counts samples. A NaN or negative delay fails this test and goes straight to the
        // attack.
        if (delayScale * delaySample > delayCount) {
            delayCount += 1.0f;
            return;
        }
        stage = kAttack;
    }
    if (stage == kAttack) {
        Motion m{level, phase};
        const float step = L == Law::A ? attackStep : attackStep * attackSpan;
        const bool going = withShape(shapeIndex, [&]<Shape S>() {
            return attackSample<S>(m, tableOf(shapeIndex), step, attackOffset, attackSpan);
        });
        level = m.level;
        phase = m.phase;
        if (going) return;
        endAttack(decayShape);
    }
    if (stage == kDecay) {
        Motion m{level, phase};
        const bool going = withShape(shapeIndex, [&]<Shape S>() {
            return decaySample<L, S>(m, tableOf(shapeIndex), decayPhaseStep<L>(), sustain,
                                     decaySpan);
        });
        level = m.level;
        phase = m.phase;
        if (going) return;
        stage = kSustain;
    }
    if (stage == kSustain) level = sustain;
}

template <Law L>
int32_t Envelope::fadeLoop(float* out, const float* gain, const float* delay, int32_t n,
                           int32_t end, int32_t decayShape) {
    // The phase is not written back, because start already set it to 0. Example: from level 0.5
    // with fadeStep at maxStep (0.0227 at 44100 Hz), the fade ends on the 23rd sample, which also
    // runs the delay test.
    Motion m{level, phase};
    const float step = fadeStep;
    for (; n < end; ++n) {
        out[n] = m.level * gain[n];
        if (!fadeSample(m, step)) {
            level = m.level;
            stage = kDelay;
            continueSample<L>(delay[n], decayShape);
            // Returns the index after the sample just written, so runStart resumes there in the
            // new stage.
            return n + 1;
        }
    }
    level = m.level;
    return end;
}

template <Law L>
int32_t Envelope::delayLoop(float* out, const float* gain, const float* delay, int32_t n,
                            int32_t end, int32_t decayShape) {
    // The output holds the level reached so far. The delay input is read per sample, so lowering
    // it mid-delay ends the delay at once. Example: delay 0.001 at 44100 Hz gives 441 held
    // samples, and sample 441 starts the attack.
    const float lv = level;
    const float scale = delayScale;
    float counted = delayCount;
    for (; n < end; ++n) {
        out[n] = lv * gain[n];
        if (!(scale * delay[n] > counted)) {
            delayCount = counted;
            stage = kAttack;
            continueSample<L>(delay[n], decayShape);
            return n + 1;
        }
        counted += 1.0f;
    }
    delayCount = counted;
    return end;
}

template <Law L, Shape S>
int32_t Envelope::attackLoop(float* out, const float* gain, int32_t n, int32_t end,
                             int32_t decayShape) {
    // The table, step, offset and span are read once per call, so input changes reach the attack
    // at the next call's refreshTimes.
    const float* table = tableOf(shapeIndex);
    const float step = L == Law::A ? attackStep : attackStep * attackSpan;
    const float offset = attackOffset;
    const float span = attackSpan;
    Motion m{level, phase};
    for (; n < end; ++n) {
        out[n] = m.level * gain[n];
        if (!attackSample<S>(m, table, step, offset, span)) {
            // endAttack swaps in the decay shape before continueSample runs the decay for the rest
            // of this sample.
            endAttack(decayShape);
            continueSample<L>(0.0f, decayShape);
            return n + 1;
        }
    }
    level = m.level;
    phase = m.phase;
    return end;
}

template <Law L, Shape S>
int32_t Envelope::decayLoop(float* out, const float* gain, int32_t n, int32_t end) {
    const float* table = tableOf(shapeIndex);
    const float step = decayPhaseStep<L>();
    const float target = sustain;
    const float span = decaySpan;
    Motion m{level, phase};
    for (; n < end; ++n) {
        out[n] = m.level * gain[n];
        if (!decaySample<L, S>(m, table, step, target, span)) {
            phase = m.phase;
            stage = kSustain;
            // decaySample has already set the level to the target; this keeps it for the sustain
            // stage.
            level = target;
            return n + 1;
        }
    }
    level = m.level;
    phase = m.phase;
    return end;
}

// Sustain (the level follows the sustain input from call to call) and idle (level held).
int32_t Envelope::steadyLoop(float* out, const float* gain, int32_t n, int32_t end) {
    // In sustain, the first sample of a call still outputs the old level, and then the level jumps
    // to the sustain that refreshTimes just read. In idle or any other stage the level is only
    // held and scaled by gain.
    if (n < end && stage == kSustain) {
        out[n] = level * gain[n];
        level = sustain;
        ++n;
    }
    const float lv = level;
    for (; n < end; ++n)
        out[n] = lv * gain[n];
    return end;
}

template <Law L>
void Envelope::runStart(float* out, const float* gain, const float* delay, int32_t count,
                        int32_t decayShape) {
    int32_t n = 0;
    // Each stage loop returns an index past n whenever n < count (steadyLoop returns count), so
    // this dispatch ends. withShape turns shapeIndex into the compile-time shape.
    while (n < count) {
        switch (stage) {
        case kFade:
            n = fadeLoop<L>(out, gain, delay, n, count, decayShape);
            break;
        case kDelay:
            n = delayLoop<L>(out, gain, delay, n, count, decayShape);
            break;
        case kAttack:
            n = withShape(shapeIndex, [&]<Shape S>() {
                return attackLoop<L, S>(out, gain, n, count, decayShape);
            });
            break;
        case kDecay:
            n = withShape(shapeIndex,
                          [&]<Shape S>() { return decayLoop<L, S>(out, gain, n, count); });
            break;
        default:
            n = steadyLoop(out, gain, n, count);
            break;
        }
    }
}

template <Law L, Shape S> void Envelope::releaseLoop(float* out, const float* gain, int32_t count) {
    const float* table = tableOf(shapeIndex);
    // Law A ends once the phase falls below one step. Law B ends once the level reaches 0, and its
    // step is scaled by the start level, so a release from 0.5 moves the phase at half rate.
    const float threshold = releaseStep;
    const float step =
        L == Law::A ? releaseAdvance * releaseStep : releaseStep * releaseStart * releaseAdvance;
    const float from = releaseStart;
    Motion m{level, phase};
    int32_t silent = silentCount;
    bool done = releaseDone;
    for (int32_t n = 0; n < count; ++n) {
        out[n] = m.level * gain[n];
        if (!releaseSample<L, S>(m, table, threshold, step, from)) {
            done = true;
            // Silent samples add to silentCount across calls, and releaseDone latches.
            ++silent;
        }
    }
    level = m.level;
    phase = m.phase;
    silentCount = silent;
    releaseDone = done;
}

template <Law L> void Envelope::runRelease(float* out, const float* gain, int32_t count) {
    withShape(shapeIndex, [&]<Shape S>() { releaseLoop<L, S>(out, gain, count); });
}

bool Envelope::releaseFinished(int32_t count) {
    // silentCount counts silent samples since beginRelease. Example: a release that goes silent at
    // sample 60 of a 64-sample call has 4, and the next silent call brings it to 68 ≥ 64. The
    // count is then reset for the next release.
    if (silentCount >= count && releaseDone && level <= 0.0f) {
        silentCount = 0;
        return true;
    }
    return false;
}

// Ignores gain and resets level and phase, so a later start without fromZero attacks from 0.
void Envelope::runSilence(float* out, int32_t count) {
    for (int32_t n = 0; n < count; ++n)
        out[n] = 0.0f;
    level = 0.0f;
    phase = 0.0f;
}

// The template bodies live in this file, and the module selects both laws, so both are
// instantiated here.
template void Envelope::runStart<Law::A>(float*, const float*, const float*, int32_t, int32_t);
template void Envelope::runStart<Law::B>(float*, const float*, const float*, int32_t, int32_t);
template void Envelope::runRelease<Law::A>(float*, const float*, int32_t);
template void Envelope::runRelease<Law::B>(float*, const float*, int32_t);

} // namespace envelo
