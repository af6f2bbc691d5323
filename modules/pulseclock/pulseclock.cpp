// Pulseclock: a square-wave clock at a tempo and a musical division whose edges fall on the
// beat grid of a song position, and "ZEMO BPM Tempo", which turns a tempo and a playing flag into
// two audio-rate levels.
//
// The clock keeps its phase as a phase at an anchor sample plus the samples since, and finds
// each edge by one division from the anchor, so an edge lands on the same sample whatever the
// block size. After an edge it writes the new level for one block and declares the output
// static from the edge's sample; the host keeps the buffer until the next edge.
#include <algorithm>
#include <cmath>

#include "clock.h"
#include "mp/mp.h"
#include "pins.h"

namespace {

using namespace mp;
using namespace pulseclock;

// Samples to an edge that does not come.
constexpr int64_t NO_EDGE = int64_t(1) << 62;

class BpmClock3 : public MpBase {
  public:
    explicit BpmClock3(IMpUnknown* hostObject) : MpBase(hostObject) {
        initPin(TEMPO, tempo);
        initPin(SONG_POSITION, songPosition);
        initPin(DIVISION, division);
        initPin(CLOCK_OUT, clockOut);
        initPin(SYNC, sync);
        initPin(RUN, run);
    }

    int32_t openModule() override {
        sampleRate = getSampleRate();
        if (!(sampleRate > 0.0f)) sampleRate = 44100.0f;
        setProcessRoutine(&BpmClock3::processClock);
        return MpBase::openModule();
    }

    void pinsUpdated() override {
        double phase = currentPhase();
        const double before = phase;
        bool resync = false;
        int32_t d = division.value;
        if (sync.isUpdated && sync.value) {
            syncPending = true;
            resync = true;
        }
        if (syncPending && d < -4) d = -4; // at most four beats per cycle until the next beat
        // A position that is not a number aligns nothing.
        const bool positionKnown = std::isfinite(songPosition.value);
        if ((songPosition.isUpdated || resync) && positionKnown) {
            double e = phaseError(phase, songPosition.value, d);
            if (!resync && std::fabs(e) > 0.01) {
                resync = true;
                syncPending = true;
                if (d < -4) d = -4;
                e = phaseError(phase, songPosition.value, d);
            }
            phase -= e;
        }
        if (resync) {
            phase -= std::floor(phase);
            if (outLevel != 0.0f) {
                outLevel = 0.0f;
                clockOut.setStreaming(false);
                writeCountdown = getBlockSize();
            }
            if (phase < 0.00001) {
                step = phaseStep(tempo.value, sampleRate, d);
                phase = 1.0 - 2.0 * step; // the next rising edge two samples later
            }
        }
        const double oldStep = step;
        if (tempo.isUpdated || division.isUpdated || resync)
            step = phaseStep(tempo.value, sampleRate, d);
        // A new phase, step or level needs the next edge found afresh.
        if (phase != before || step != oldStep || resync) anchor(phase);

        if (run.value == 1) {
            // Until the first edge the level is constant: say so, and keep writing it a block.
            if (clockOut.streaming || step == 0.0) holdLevel();
            setProcessRoutine(&BpmClock3::processClock);
            allowSleep(false);
        } else {
            // Stopped: low from here on, one more block written, then asleep.
            outLevel = 0.0f;
            syncPending = false;
            anchor(1.0);
            holdLevel();
            setProcessRoutine(&BpmClock3::processStopped);
            allowSleep(true);
        }
    }

  private:
    double currentPhase() const {
        return step > 0.0 ? anchorPhase + static_cast<double>(elapsed) * step : anchorPhase;
    }

    void anchor(double phase) {
        anchorPhase = phase;
        elapsed = 0;
        edgeAt = -1;
    }

    void holdLevel() {
        clockOut.setStreaming(false);
        writeCountdown = getBlockSize();
    }

    // Samples from the anchor to the next edge: a falling edge at phase 0.5 while high, a rising
    // one at 1.0 while low; the edge comes at the last sample before the phase reaches it.
    int64_t edgeDistance() {
        if (edgeAt >= 0) return edgeAt;
        if (step > 0.0) {
            const double edge = outLevel != 0.0f ? 0.5 : 1.0;
            const double q = (edge - anchorPhase) / step;
            edgeAt = !(q < static_cast<double>(NO_EDGE)) ? NO_EDGE
                     : q < 1.0                           ? 0
                                                         : static_cast<int64_t>(q);
        } else {
            edgeAt = NO_EDGE; // no usable tempo: the clock holds
        }
        return edgeAt;
    }

    void write(int32_t from, int32_t count) {
        const int32_t n = std::min(count, writeCountdown);
        if (n <= 0) return;
        std::fill_n(clockOut.buffer + from, n, outLevel);
        writeCountdown -= n;
    }

    void processClock(int32_t start, int32_t count) {
        int32_t at = start;
        int32_t left = count;
        for (;;) {
            const int64_t toEdge = edgeDistance() - elapsed;
            if (toEdge >= left) {
                write(at, left);
                elapsed += left;
                return;
            }
            const auto m = static_cast<int32_t>(toEdge > 0 ? toEdge : 0);
            write(at, m);
            at += m;
            left -= m;
            const double phase = anchorPhase + static_cast<double>(edgeAt) * step;
            if (outLevel != 0.0f) {
                outLevel = 0.0f;
                anchor(phase);
            } else {
                outLevel = 1.0f;
                anchor(phase - 1.0);
                if (syncPending) {
                    syncPending = false;
                    step = phaseStep(tempo.value, sampleRate, division.value);
                }
            }
            clockOut.setStreaming(false, at);
            writeCountdown = getBlockSize();
        }
    }

    void processStopped(int32_t start, int32_t count) { write(start, count); }

    MpFloatInPin tempo;        // beats per minute
    MpFloatInPin songPosition; // beats
    MpIntInPin division;
    MpAudioOutPin clockOut;
    MpBoolInPin sync;
    MpIntInPin run;

    float sampleRate = 44100.0f;
    double anchorPhase = 1.0; // phase at the anchor sample, in cycles
    int64_t elapsed = 0;      // samples since the anchor
    int64_t edgeAt = -1;      // samples from the anchor to the next edge; -1 until known
    double step = 0.0;        // cycles per sample; 0 holds the clock
    float outLevel = 0.0f;
    int32_t writeCountdown = 1000000;
    bool syncPending = false; // from a resynchronisation to the next rising edge
};

class BpmTempo : public MpBase {
  public:
    explicit BpmTempo(IMpUnknown* hostObject) : MpBase(hostObject) {
        initPin(TEMPO_IN, tempo);
        initPin(PLAYING, playing);
        initPin(TEMPO_OUT, tempoOut);
        initPin(PLAYING_OUT, playingOut);
    }

    void pinsUpdated() override {
        if (playing.isUpdated) playingOut.setStreaming(false);
        if (tempo.isUpdated) tempoOut.setStreaming(false);
        // A tempo that is not a number reads as 0.
        tempoLevel = std::isfinite(tempo.value) ? tempo.value * 0.1f : 0.0f;
        playingLevel = playing.value ? 1.0f : 0.0f;
        setProcessRoutine(&BpmTempo::processTempo);
    }

  private:
    void processTempo(int32_t start, int32_t count) {
        std::fill_n(tempoOut.buffer + start, count, tempoLevel);
        std::fill_n(playingOut.buffer + start, count, playingLevel);
    }

    MpFloatInPin tempo;
    MpBoolInPin playing;
    MpAudioOutPin tempoOut;
    MpAudioOutPin playingOut;
    float tempoLevel = 0.0f;
    float playingLevel = 0.0f;
};

} // namespace

MP_REGISTER_PROCESSOR(BpmClock3, u"Pulseclock");
MP_REGISTER_PROCESSOR(BpmTempo, u"ZEMO BPM Tempo");
