// Envelo: a delay-attack-decay-sustain-release envelope at audio rate, multiplied into the
// `Level` input (envelope source and amplifier in one). This file binds the pins, requests the
// shared curve tables and picks the routine; the envelope lives in envelope.h.
#include <memory>

#include "curves.h"
#include "envelope.h"
#include "mp/mp.h"
#include "pins.h"

namespace {

using namespace mp;
using envelo::Envelope;
using envelo::Law;
using namespace envelo; // the pin indices

class Module : public MpBase {
  public:
    explicit Module(IMpUnknown* hostObject) : MpBase(hostObject) {
        initPin(ENABLE, enable);
        initPin(ATTACK, attack);
        initPin(DECAY, decay);
        initPin(SUSTAIN, sustain);
        initPin(RELEASE, release);
        initPin(LEVEL, level);
        initPin(ATTACK_SHAPE, attackShape);
        initPin(DECAY_SHAPE, decayShape);
        initPin(RELEASE_SHAPE, releaseShape);
        initPin(OUTPUT, output);
        initPin(RESTART_FROM_ZERO, restartFromZero);
        initPin(ATTACK_RANGE, attackRange);
        initPin(DECAY_RANGE, decayRange);
        initPin(RELEASE_RANGE, releaseRange);
        initPin(DELAY, delay);
        initPin(GATE, gate);
        initPin(VOICE_GATE, voiceGate);
        initPin(TIME_LAW, timeLaw);
        initPin(HOLD_RELEASE, holdRelease);
    }

    int32_t openModule() override {
        attachTables();
        float rate = getSampleRate();
        if (!(rate > 0.0f)) rate = 44100.0f; // a host that does not answer
        envelope.open(rate);
        setProcessRoutine(&Module::processSilence);
        return MpBase::openModule();
    }

    void pinsUpdated() override {
        if (holdRelease.isUpdated) envelope.setHold(holdRelease.value != 0);
        if (attackRange.isUpdated) envelope.setAttackRange(attackRange.value != 0);
        if (decayRange.isUpdated) envelope.setDecayRange(decayRange.value != 0);
        if (releaseRange.isUpdated) envelope.setReleaseRange(releaseRange.value != 0);

        if (voiceGate.isUpdated) {
            const float previous = lastVoiceGate;
            const float now = voiceGate.value;
            lastVoiceGate = now;
            if (previous <= 0.0f && now > 0.0f) envelope.zero();
            if (now <= 0.0f && envelope.getLevel() > 0.0f) beginRelease();
        }

        const int32_t at = getBlockPosition();
        if (enable.valueAt(at) <= 0.0f || level.valueAt(at) == 0.0f) {
            silence();
            return;
        }
        if (!gate.isUpdated) return;
        if (gate.value == 1) {
            envelope.start(restartFromZero.value == 1, attackShape.value, attackRange.value == 1,
                           decayRange.value == 1, attack.valueAt(at), decay.valueAt(at),
                           sustain.valueAt(at));
            output.setStreaming(true);
            if (timeLaw.value == 1)
                setProcessRoutine(&Module::processStart<Law::A>);
            else
                setProcessRoutine(&Module::processStart<Law::B>);
        } else if (gate.value == 0) {
            if (envelope.getLevel() > 0.0f)
                beginRelease();
            else
                silence();
        }
    }

  private:
    void attachTables() {
        int32_t created = 0;
        for (int32_t curve = 0; curve < envelo::kCurveCount; ++curve) {
            const char16_t* name = envelo::curveTableName(curve);
            if (!name) continue;
            void* block = nullptr;
            created = 0;
            if (host) host->hostSharedMemory(name, &block, -1.0f, envelo::kTableFloats, &created);
            envelope.tables[curve] = static_cast<float*>(block);
        }
        // The creator of the last block ("Shaper_SE_Db+") fills all six, once per host.
        for (int32_t curve = 0; curve < envelo::kCurveCount; ++curve) {
            if (!envelo::curveTableName(curve)) continue;
            float* table = envelope.tables[curve];
            if (!table) {
                // No shared block from the host: a private table keeps the curve working.
                if (!ownTables)
                    ownTables =
                        std::make_unique<float[]>(envelo::kCurveCount * envelo::kTableFloats);
                table = ownTables.get() + curve * envelo::kTableFloats;
                envelope.tables[curve] = table;
                envelo::fillCurveTable(curve, table);
            } else if (created) {
                envelo::fillCurveTable(curve, table);
            }
        }
    }

    // Time law and sustain from the call's first sample.
    void refreshTimes(int32_t start) {
        envelope.refreshTimes(attack.valueAt(start), decay.valueAt(start), sustain.valueAt(start),
                              release.valueAt(start));
    }

    template <Law L> void processStart(int32_t start, int32_t count) {
        if (count <= 0) return;
        refreshTimes(start);
        envelope.runStart<L>(output.buffer + start, level.buffer + start, delay.buffer + start,
                             count, decayShape.value);
    }

    template <Law L> void processRelease(int32_t start, int32_t count) {
        if (count <= 0) return;
        refreshTimes(start);
        envelope.runRelease<L>(output.buffer + start, level.buffer + start, count);
        if (envelope.releaseFinished(count)) silence();
    }

    void processSilence(int32_t start, int32_t count) {
        if (count <= 0) return;
        envelope.runSilence(output.buffer + start, count);
    }

    void beginRelease() {
        envelope.beginRelease(releaseShape.value, releaseRange.value == 1,
                              release.valueAt(getBlockPosition()));
        output.setStreaming(true);
        if (timeLaw.value == 1)
            setProcessRoutine(&Module::processRelease<Law::A>);
        else
            setProcessRoutine(&Module::processRelease<Law::B>);
    }

    // A static output lets the processor base put the module to sleep after one more block.
    void silence() {
        output.setStreaming(false);
        setProcessRoutine(&Module::processSilence);
    }

    MpAudioInPin enable; // the envelope may start only while above 0
    MpAudioInPin attack; // times: 0.1 per volt, each volt doubles the time
    MpAudioInPin decay;
    MpAudioInPin sustain; // clamped to 0..1
    MpAudioInPin release;
    MpAudioInPin level; // multiplied into the output sample by sample
    MpIntInPin attackShape;
    MpIntInPin decayShape;
    MpIntInPin releaseShape;
    MpAudioOutPin output;
    MpIntInPin restartFromZero;
    MpIntInPin attackRange; // 0 normal (1 ms..1 s over 0..10 V), nonzero long (10 ms..10 s)
    MpIntInPin decayRange;
    MpIntInPin releaseRange;
    MpAudioInPin delay; // one second per volt
    MpIntInPin gate;    // 1 starts, 0 releases, other values are ignored
    MpFloatInPin voiceGate;
    MpIntInPin timeLaw; // 1: law A, otherwise law B
    MpIntInPin holdRelease;

    Envelope envelope;
    float lastVoiceGate = 0.0f; // so that a first value above 0 counts as a rise
    std::unique_ptr<float[]> ownTables;
};

} // namespace

MP_REGISTER_PROCESSOR(Module, u"ZEMOLAB ZEMO-ADSR D");
