// Phasewave: a wave-table oscillator reading the three shared tables that Waveload fills. Five
// waveforms, phase and pulse-width modulation, restart on a voice or gate edge (hard or
// crossfaded), and four master outputs (wrap phase, increment, zone weight, zone base) that a
// synchronised oscillator follows.
#include <initializer_list>

#include "pins.h"
#include "se2/SEModule_base.h"
#include "zemopm/pitch.h"
#include "zemopm/restart_fade.h"
#include "zemopm/wave_table.h"

namespace {

using namespace zemopm;

using namespace phasewave; // the pin indices

enum class Wave { Sine, TrSw, Saw, Tri, Pw };

// "Gate On" modes: Free −1, Voice 0, Gate 1; larger values are crossfade lengths in 0.1 ms.
constexpr int16_t GATE_HARD = 1;

class Module : public SEModule_base {
  public:
    using SEModule_base::SEModule_base;

    bool getPinInfo(int32_t index, SEPinInfo* info) override {
        static const char* const bipolar = "10,-10,10,-10";
        static const char* const gateModes =
            "Free=-1,Voice=0,Gate=1,Gate S=10,Gate M=50,Gate L=150";
        switch (index) {
        case VOLT_IN:
            se2::describePin(info, &voltIn, DIR_IN, DT_AUDIO, "Volt in", "5");
            return true;
        case PHASE_MOD:
            se2::describePin(info, &phaseMod, DIR_IN, DT_AUDIO, "Phase Mod", "0", bipolar);
            return true;
        case PW_MOD:
            se2::describePin(info, &pwMod, DIR_IN, DT_AUDIO, "PW Mod", "0", bipolar);
            return true;
        case LEVEL:
            se2::describePin(info, &level, DIR_IN, DT_AUDIO, "Level", "10");
            return true;
        case GATE:
            se2::describePin(info, &gate, DIR_IN, DT_AUDIO, "Gate", "0");
            return true;
        case OUT:
            se2::describePin(info, &out, DIR_OUT, DT_AUDIO, "Out", "0");
            return true;
        case SYNC_OUT:
            se2::describePin(info, &syncOut, DIR_OUT, DT_AUDIO, "Sync out", "0");
            return true;
        case DELTA_OUT:
            se2::describePin(info, &deltaOut, DIR_OUT, DT_AUDIO, "Delta out", "0");
            return true;
        case KW_OUT:
            se2::describePin(info, &kwOut, DIR_OUT, DT_AUDIO, "kw out", "0");
            return true;
        case VH_OUT:
            se2::describePin(info, &vhOut, DIR_OUT, DT_AUDIO, "vh out", "0");
            return true;
        case UPDATE_WAVE:
            se2::describePin(info, &updateWave, DIR_IN, DT_ENUM, "Update Wave", "0", "off=0,on=1");
            return true;
        case WAVEFORM:
            se2::describePin(info, &waveform, DIR_IN, DT_ENUM, "Waveform", "2",
                             "Sine=0,TrSw=1,Saw=2,Tri=3,Pw=4");
            return true;
        case GATE_ON:
            se2::describePin(info, &gateOn, DIR_IN, DT_ENUM, "Gate On", "0", gateModes);
            return true;
        case VOICE:
            se2::describePin(info, &voice, DIR_IN, DT_AUDIO, "Voice", "0");
            return true;
        case TEST1:
            se2::describePin(info, &test1, DIR_IN, DT_FLOAT, "Test1", "1");
            return true;
        case TEST2:
            se2::describePin(info, &test2, DIR_IN, DT_FLOAT, "Test2", "1");
            return true;
        case TEST3:
            se2::describePin(info, &test3, DIR_IN, DT_FLOAT, "Test3", "1");
            return true;
        default:
            return false;
        }
    }

    void open() override {
        SEModule_base::open();
        // Waveload fills these; an oscillator only reads them.
        requestSharedTable(&sineTable, TABLE_ELEMENTS, SINE_TABLE, -1.0f);
        requestSharedTable(&sawTable, TABLE_ELEMENTS, SAW_TABLE, -1.0f);
        requestSharedTable(&triTable, TABLE_ELEMENTS, TRI_TABLE, -1.0f);
        phase = 0.0f;
        trigger = 0;
        restart.fade = NO_FADE;
        samplesPerMs = zemopm::samplesPerMs(getSampleRate());
        // One more than the input, so the first sample recomputes pitch and offsets.
        lastVolt = pin(VOLT_IN)->valueNow() + 1.0f;
        lastPm = pin(PHASE_MOD)->valueNow() + 1.0f;
        lastPw = pin(PW_MOD)->valueNow() + 1.0f;
        lastVoice = 0.0f;
        buildPitchTable(pitchTable, getSampleRate());
        // The do-nothing routine stays until "Level", "Waveform" or "Gate On" speaks.
    }

    void onInputStatusChanged(SEPin* changed) override {
        const int32_t which = changed->index;
        if (which == VOICE) {
            float v = pin(VOICE)->valueNow();
            if (v != lastVoice) {
                if (lastVoice <= 0.0f && v > 0.0f && gateOn >= 0) phase = 0.0f;
                lastVoice = v;
            }
        }
        float g = pin(GATE)->valueNow();
        if (which == GATE && g > 0.0f && gateLatch == 0.0f && gateOn > 0) {
            trigger = 1;
            gateLatch = 1.0f;
        }
        if (g <= 0.0f) gateLatch = 0.0f;

        float lv = pin(LEVEL)->valueNow();
        if (lv > 0.0f && (which == LEVEL || which == WAVEFORM || which == GATE_ON)) {
            running = 1;
            if (wasRunning != 1) phase = 0.0f;
            wasRunning = 1;
            announce(STATUS_STREAMING);
            const SERoutinePointer* r = soundingRoutine();
            if (r) setRoutine(*r);
        } else if (lv <= 0.0f && which == LEVEL) {
            phase = 0.0f;
            running = wasRunning = 0;
            trigger = 0;
            restart.fade = NO_FADE;
            lastVolt = pin(VOLT_IN)->valueNow() + 1.0f;
            lastPm = pin(PHASE_MOD)->valueNow() + 1.0f;
            lastPw = pin(PW_MOD)->valueNow() + 1.0f;
            sleepCounter = getBlockSize();
            setRoutine(se2::routine<&Module::processSilence>());
        }
    }

    void processSine(int32_t s, int32_t n) { play<Wave::Sine, false>(s, n); }
    void processTrSw(int32_t s, int32_t n) { play<Wave::TrSw, false>(s, n); }
    void processSaw(int32_t s, int32_t n) { play<Wave::Saw, false>(s, n); }
    void processTri(int32_t s, int32_t n) { play<Wave::Tri, false>(s, n); }
    void processPw(int32_t s, int32_t n) { play<Wave::Pw, false>(s, n); }
    void processSineGated(int32_t s, int32_t n) { play<Wave::Sine, true>(s, n); }
    void processTrSwGated(int32_t s, int32_t n) { play<Wave::TrSw, true>(s, n); }
    void processSawGated(int32_t s, int32_t n) { play<Wave::Saw, true>(s, n); }
    void processTriGated(int32_t s, int32_t n) { play<Wave::Tri, true>(s, n); }
    void processPwGated(int32_t s, int32_t n) { play<Wave::Pw, true>(s, n); }

    void processSilence(int32_t start, int32_t count) {
        for (float* o : {out, syncOut, deltaOut, kwOut, vhOut})
            for (int32_t k = 0; k < count; ++k)
                o[start + k] = 0.0f;
        announce(STATUS_ONE_CHANGE);
        sleepCountdown(sleepCounter, count);
    }

  private:
    void announce(int32_t status) {
        intptr_t clock = sampleClock();
        for (int32_t p = OUT; p <= VH_OUT; ++p)
            pin(p)->setOutputStatus(clock, status);
    }

    const SERoutinePointer* soundingRoutine() const {
        static constexpr SERoutinePointer free[] = {
            se2::routine<&Module::processSine>(), se2::routine<&Module::processTrSw>(),
            se2::routine<&Module::processSaw>(), se2::routine<&Module::processTri>(),
            se2::routine<&Module::processPw>()};
        static constexpr SERoutinePointer gated[] = {
            se2::routine<&Module::processSineGated>(), se2::routine<&Module::processTrSwGated>(),
            se2::routine<&Module::processSawGated>(), se2::routine<&Module::processTriGated>(),
            se2::routine<&Module::processPwGated>()};
        if (waveform < 0 || waveform > 4) return nullptr;
        return gateOn > 0 ? &gated[waveform] : &free[waveform];
    }

    static constexpr bool twoReadsOf(Wave w) { return w == Wave::Pw || w == Wave::TrSw; }

    // True when every value equals the first (NaN never does), so a refresh test on the first
    // sample decides for the whole block.
    static bool heldOver(const float* x, int32_t n) {
        const __m128 first = _mm_set1_ps(x[0]);
        int32_t k = 0;
        for (; k + 8 <= n; k += 8) {
            __m128 e = _mm_and_ps(_mm_cmpeq_ps(_mm_loadu_ps(x + k), first),
                                  _mm_cmpeq_ps(_mm_loadu_ps(x + k + 4), first));
            if (_mm_movemask_ps(e) != 0xF) return false;
        }
        for (; k < n; ++k)
            if (!(x[k] == x[0])) return false;
        return true;
    }

    static void fill(float* __restrict d, int32_t n, float v) {
        for (int32_t k = 0; k < n; ++k)
            d[k] = v;
    }

    // The output from read a and read b (lanes 0 and 1 for the two-read waves).
    template <Wave W> static float combine(__m128 m, float ga, float gb, float y1) {
        if constexpr (W == Wave::Pw) {
            __m128 g = _mm_mul_ps(m, _mm_set1_ps(gb));
            return _mm_cvtss_f32(_mm_sub_ss(g, _mm_shuffle_ps(g, g, _MM_SHUFFLE(1, 1, 1, 1))));
        } else {
            __m128 g = _mm_mul_ps(m, _mm_setr_ps(ga, gb, ga, gb));
            float t = _mm_cvtss_f32(g);
            float s = _mm_cvtss_f32(_mm_shuffle_ps(g, g, _MM_SHUFFLE(1, 1, 1, 1)));
            return t + (s - t) * y1 * 0.5f;
        }
    }

    // Both reads of a two-read wave at phase q: a at q + pm, b at (q + pw) + pm.
    template <bool TZ>
    static __m128 readBoth(const float* ta, const float* tb, float base, float weight, float q,
                           __m128 pwLane, __m128 pmAll) {
        // q > 0, so the 0 added in lane 0 leaves it exact.
        __m128 x = _mm_add_ps(_mm_add_ps(_mm_set1_ps(q), pwLane), pmAll);
        return readZonePair<TZ>(ta, tb, base, weight, wrapRead(x));
    }

    // One routine per waveform and restart family; state lives in locals for the loop.
    template <Wave W, bool Gated> void play(int32_t start, int32_t count) {
        if (Gated && count > 0 && trigger == 1) {
            trigger = 0;
            if (gateOn <= GATE_HARD)
                phase = 0.0f;
            else
                restart.start(gateOn, samplesPerMs);
        }
        if (count <= 0) return;
        // Held inputs (a held note) skip the per-sample refresh tests and fill the pitch outputs.
        if (heldOver(voltIn + start, count) && heldOver(phaseMod + start, count) &&
            (!twoReadsOf(W) || heldOver(pwMod + start, count)))
            playHeld<W, Gated>(start, count);
        else
            playMoving<W, Gated>(start, count);
    }

    template <Wave W, bool Gated> void playHeld(int32_t start, int32_t count) {
        // The first sample's refreshes, exactly as the per-sample loop would do them; the
        // rest of the block compares equal and would refresh nothing.
        const float v = voltIn[start];
        if (v != lastVolt && setPitch(pitch, pitchTable, v)) lastVolt = v;
        const float x = phaseMod[start];
        if (x != lastPm) {
            lastPm = x;
            pmOffset = phaseModOffset(x);
        }
        float y1 = 0.0f;
        if constexpr (twoReadsOf(W)) {
            const float y = pwMod[start];
            if (y != lastPw) {
                lastPw = y;
                pwOffset = pulseWidthOffset(W == Wave::TrSw ? y + 1.0f : y);
            }
            y1 = y + 1.0f;
        }
        fill(deltaOut + start, count, pitch.increment);
        fill(kwOut + start, count, pitch.zone.zoneWeight);
        fill(vhOut + start, count, pitch.zone.zoneBase);
        fill(syncOut + start, count, 0.0f);
        if (pitch.zone.twoZones)
            heldRun<W, Gated, true>(start, count, y1);
        else
            heldRun<W, Gated, false>(start, count, y1);
    }

    template <Wave W, bool Gated, bool TZ> void heldRun(int32_t start, int32_t count, float y1) {
        constexpr bool twoReads = twoReadsOf(W);
        float* __restrict o = out + start;
        float* __restrict so = syncOut + start;
        const float* ta = W == Wave::Sine                       ? sineTable
                          : (W == Wave::Tri || W == Wave::TrSw) ? triTable
                                                                : sawTable;
        const float* tb = sawTable;
        const float ga = W == Wave::Sine                       ? test1
                         : (W == Wave::Tri || W == Wave::TrSw) ? test3
                                                               : test2;
        const float gb = test2;
        const float inc = pitch.increment;
        const float base = pitch.zone.zoneBase, weight = pitch.zone.zoneWeight;
        const float pmOff = pmOffset;
        const __m128 pmAll = _mm_set1_ps(pmOff);
        const __m128 pwLane = _mm_setr_ps(0.0f, pwOffset, 0.0f, pwOffset);
        float ph = phase;
        // Sync out is already 0; only wraps write it.
        int32_t lastWrap = -1;
        float lastSync = 0.0f;
        int32_t k = 0;
        if constexpr (Gated) {
            float fp = restart.fadePhase, fd = restart.fade;
            const float fs = restart.fadeStep;
            if (fd != NO_FADE) {
                while (k < count) {
                    ph += inc;
                    if (ph >= WAVE_LENGTH_F || ph <= 0.0f) {
                        ph = wrapPhase(ph);
                        so[k] = ph;
                        lastWrap = k;
                        lastSync = ph;
                    }
                    fp = wrapPhase(fp + inc);
                    if constexpr (twoReads) {
                        // Lanes 0, 1 the running voice, 2, 3 the restarted one; both phases
                        // are > 0, so the added 0 lanes stay exact.
                        __m128 q =
                            _mm_add_ps(_mm_add_ps(_mm_setr_ps(ph, ph, fp, fp), pwLane), pmAll);
                        __m128 r;
                        __m128 m = readZoneQuad<TZ>(ta, tb, base, weight, wrapRead(q), r);
                        m = _mm_add_ps(r, _mm_mul_ps(_mm_sub_ps(m, r), _mm_set1_ps(fd)));
                        o[k] = combine<W>(m, ga, gb, y1);
                    } else {
                        float ma = readZoneAs<TZ>(ta, base, weight, wrapRead(ph + pmOff));
                        float ra = readZoneAs<TZ>(ta, base, weight, wrapRead(fp + pmOff));
                        o[k] = ga * fadeMix(ma, ra, fd);
                    }
                    ++k;
                    if (fd > 0.0f && fd <= 1.0f) {
                        fd -= fs;
                    } else {
                        // The restarted voice takes over; the rest of the block runs free.
                        ph = fp;
                        fd = NO_FADE;
                        break;
                    }
                }
            }
            restart.fadePhase = fp;
            restart.fade = fd;
        }
        for (; k < count; ++k) {
            ph += inc;
            if (ph >= WAVE_LENGTH_F || ph <= 0.0f) {
                ph = wrapPhase(ph);
                so[k] = ph;
                lastWrap = k;
                lastSync = ph;
            }
            if constexpr (twoReads) {
                o[k] =
                    combine<W>(readBoth<TZ>(ta, tb, base, weight, ph, pwLane, pmAll), ga, gb, y1);
            } else {
                o[k] = ga * readZoneAs<TZ>(ta, base, weight, wrapRead(ph + pmOff));
            }
        }
        phase = ph;
        syncAmount = lastWrap == count - 1 ? lastSync : 0.0f;
    }

    template <Wave W, bool Gated> void playMoving(int32_t start, int32_t count) {
        constexpr bool twoReads = twoReadsOf(W);
        const float* __restrict vin = voltIn + start;
        const float* __restrict pmIn = phaseMod + start;
        const float* __restrict pwIn = pwMod + start;
        float* __restrict o = out + start;
        float* __restrict so = syncOut + start;
        float* __restrict dout = deltaOut + start;
        float* __restrict kw = kwOut + start;
        float* __restrict vh = vhOut + start;

        // Read a, read b (b only for Pw and TrSw), with their gains.
        const float* ta = W == Wave::Sine                       ? sineTable
                          : (W == Wave::Tri || W == Wave::TrSw) ? triTable
                                                                : sawTable;
        const float* tb = sawTable;
        const float ga = W == Wave::Sine                       ? test1
                         : (W == Wave::Tri || W == Wave::TrSw) ? test3
                                                               : test2;
        const float gb = test2;

        // The pitch lives in scalars for the loop: a struct would be kept packed in one vector
        // register and unpacked every sample.
        Pitch p = pitch;
        float inc = p.increment;
        Zone z = p.zone;
        // The restart fade in scalars too.
        float fp = restart.fadePhase, fd = restart.fade;
        const float fs = restart.fadeStep;
        float ph = phase, lv = lastVolt, lp = lastPm, lw = lastPw;
        float pmOff = pmOffset, pwOff = pwOffset, sync = syncAmount;
        // Packed copies of the offsets, rebuilt only when they change.
        __m128 pmAll = _mm_set1_ps(pmOff);
        __m128 pwLane = _mm_setr_ps(0.0f, pwOff, 0.0f, pwOff);
        for (int32_t k = 0; k < count; ++k) {
            float v = vin[k];
            if (v != lv && setPitch(p, pitchTable, v)) {
                lv = v;
                inc = p.increment;
                z = p.zone;
            }
            float x = pmIn[k];
            if (x != lp) {
                lp = x;
                pmOff = phaseModOffset(x);
                if constexpr (twoReads) pmAll = _mm_set1_ps(pmOff);
            }
            float y = 0.0f;
            if constexpr (twoReads) {
                y = pwIn[k];
                if (y != lw) {
                    lw = y;
                    pwOff = pulseWidthOffset(W == Wave::TrSw ? y + 1.0f : y);
                    pwLane = _mm_setr_ps(0.0f, pwOff, 0.0f, pwOff);
                }
            }
            sync = 0.0f;
            ph += inc;
            if (ph >= WAVE_LENGTH_F || ph <= 0.0f) {
                ph = wrapPhase(ph);
                sync = ph;
            }
            if constexpr (twoReads) {
                __m128 m =
                    z.twoZones
                        ? readBoth<true>(ta, tb, z.zoneBase, z.zoneWeight, ph, pwLane, pmAll)
                        : readBoth<false>(ta, tb, z.zoneBase, z.zoneWeight, ph, pwLane, pmAll);
                if constexpr (Gated) {
                    if (fd != NO_FADE) {
                        fp = wrapPhase(fp + inc);
                        __m128 r = z.twoZones ? readBoth<true>(ta, tb, z.zoneBase, z.zoneWeight, fp,
                                                               pwLane, pmAll)
                                              : readBoth<false>(ta, tb, z.zoneBase, z.zoneWeight,
                                                                fp, pwLane, pmAll);
                        m = _mm_add_ps(r, _mm_mul_ps(_mm_sub_ps(m, r), _mm_set1_ps(fd)));
                        fadeAdvance(fd, fs, fp, ph);
                    }
                }
                o[k] = combine<W>(m, ga, gb, y + 1.0f);
            } else {
                float ma = readZone(ta, z, wrapRead(ph + pmOff));
                if constexpr (Gated) {
                    if (fd != NO_FADE) {
                        fp = wrapPhase(fp + inc);
                        ma = fadeMix(ma, readZone(ta, z, wrapRead(fp + pmOff)), fd);
                        fadeAdvance(fd, fs, fp, ph);
                    }
                }
                o[k] = ga * ma;
            }
            so[k] = sync;
            dout[k] = inc;
            kw[k] = z.zoneWeight;
            vh[k] = z.zoneBase;
        }
        pitch = p;
        restart.fadePhase = fp;
        restart.fade = fd;
        phase = ph;
        lastVolt = lv;
        lastPm = lp;
        lastPw = lw;
        pmOffset = pmOff;
        pwOffset = pwOff;
        syncAmount = sync;
    }

    // Pins.
    float* voltIn = nullptr;
    float* phaseMod = nullptr;
    float* pwMod = nullptr;
    float* level = nullptr;
    float* gate = nullptr;
    float* out = nullptr;
    float* syncOut = nullptr;
    float* deltaOut = nullptr;
    float* kwOut = nullptr;
    float* vhOut = nullptr;
    float* voice = nullptr;
    int16_t updateWave = 0; // declared for the panel only
    int16_t waveform = 2;
    int16_t gateOn = 0;
    float test1 = 1.0f, test2 = 1.0f, test3 = 1.0f; // per-slot output gains

    // Host-owned wave tables, read every sample without notice.
    float* sineTable = nullptr;
    float* sawTable = nullptr;
    float* triTable = nullptr;
    float pitchTable[PITCH_ENTRIES] = {};

    Pitch pitch;         // voltage, increment, zoneBase, zoneWeight
    RestartFade restart; // fadePhase, fade, fadeStep
    float phase = 0.0f;  // table samples, (0, 2048]
    float pmOffset = 0.0f, pwOffset = 0.0f;
    float syncAmount = 0.0f; // phase after a wrap in the last sample, else 0
    int32_t samplesPerMs = 44;
    int8_t trigger = 0;
    float gateLatch = 0.0f;
    int16_t running = 0, wasRunning = 0;
    int32_t sleepCounter = 0;
    float lastVolt = 0.0f, lastPm = 0.0f, lastPw = 0.0f, lastVoice = 0.0f;
};

} // namespace

SE_MODULE_ENTRY(Module, "Osc ZEMOPM", "Osc ZEMOPM",
                "Osc ZEMOPM 1.0: phase-modulation wave-table oscillator, by Zemo")
