// Voicetag: each voice start draws a value for that voice (random within a range, or a fixed
// 0.1) and multiplies a signal by it until the voice ends.
#include "mp/mp.h"
#include "pins.h"

namespace {

using namespace mp;
using namespace voicetag;

// One generator state per thread, starting at 1 and never seeded: every instance running on
// one thread draws from the same sequence, in the order of its voice starts. The state lives
// in the static thread-local area, so that the first draw on a thread allocates nothing.
#if defined(__GNUC__)
#define VOICETAG_STATIC_TLS __attribute__((tls_model("initial-exec")))
#else
#define VOICETAG_STATIC_TLS
#endif
thread_local uint32_t randomState VOICETAG_STATIC_TLS = 1;

int32_t nextRandom() {
    randomState = randomState * 214013u + 2531011u;
    return static_cast<int32_t>((randomState >> 16) & 0x7FFF);
}

class Module : public MpBase {
  public:
    explicit Module(IMpUnknown* hostObject) : MpBase(hostObject) {
        initPin(VOICE_ACTIVE, voiceActive);
        initPin(AUX_IN, auxIn);
        initPin(TAGGED_OUT, taggedOut);
        initPin(RANDOM, random);
        initPin(SIGNAL, signal);
        initPin(RANDOM_RANGE, randomRange);
        initPin(ENABLE, enable);
        initPin(RANDOM_OFFSET, randomOffset);
    }

    void pinsUpdated() override {
        if (enable.value == 1) {
            if (!voiceActive.isUpdated) return;
            if (voiceActive.value > 0.0f) {
                startVoice();
                return;
            }
        }
        endVoice();
    }

  private:
    void startVoice() {
        const int32_t r = nextRandom(); // drawn whether or not the value is random
        if (random.value == 1)
            voiceValue =
                static_cast<float>(r) * 3.0518509e-5f * randomRange.value + randomOffset.value;
        else
            voiceValue = 0.1f;
        taggedOut.setStreaming(true);
        setProcessRoutine(&Module::processTag);
        allowSleep(false);
    }

    void endVoice() {
        voiceValue = 0.0f;
        taggedOut.setStreaming(false);
        setProcessRoutine(&Module::processTag);
        allowSleep(true);
    }

    void processTag(int32_t start, int32_t count) {
        const float value = voiceValue;
        const float* in = signal.buffer + start;
        float* out = taggedOut.buffer + start;
        for (int32_t n = 0; n < count; ++n)
            out[n] = value * in[n];
    }

    MpFloatInPin voiceActive; // above 0 while the voice sounds
    MpAudioInPin auxIn;       // not read
    MpAudioOutPin taggedOut;
    MpIntInPin random; // 1 random, otherwise the fixed 0.1
    MpAudioInPin signal;
    MpFloatInPin randomRange; // width of the random range
    MpIntInPin enable;
    MpFloatInPin randomOffset; // lower end of the random range

    float voiceValue = 0.0f; // the factor in force
};

} // namespace

MP_REGISTER_PROCESSOR(Module, u"ZEMOLAB VOICE ID");
