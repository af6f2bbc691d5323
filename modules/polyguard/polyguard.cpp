// Polyguard: passes a signal through unchanged and gives its output exactly the input's
// streaming state, so that the modules after it may sleep while the input is static. Built
// with the older framework build.
#include "mp/mp.h"
#include "pins.h"

namespace {

using namespace mp;
using namespace polyguard;

class Polyguard : public MpBase {
  public:
    explicit Polyguard(IMpUnknown* hostObject) : MpBase(hostObject) {
        initPin(VOICE_IN, voiceIn);
        initPin(VOICE_OUT, voiceOut);
    }

    // At graph start the output declares the input's state rather than streaming: a static
    // input would otherwise leave a streaming output unwritten, since no pinsUpdated follows.
    void graphStarted() override { follow(); }

    void pinsUpdated() override { follow(); }

  private:
    void follow() {
        // Reported on every call, changed or not.
        voiceOut.setStreaming(voiceIn.streaming);
        // A static input may have stepped to a new value: copy one more block of it. The
        // older build refills the countdown only when the state changes, and then copies
        // nothing once it is spent.
        if (!voiceIn.streaming) refillSleepCountdown();
        setProcessRoutine(&Polyguard::processCopy);
    }

    void processCopy(int32_t start, int32_t count) {
        const float* in = voiceIn.buffer + start;
        float* out = voiceOut.buffer + start;
        for (int32_t n = 0; n < count; ++n)
            out[n] = in[n];
    }

    MpAudioInPin voiceIn;
    MpAudioOutPin voiceOut;
};

} // namespace

MP_REGISTER_PROCESSOR(Polyguard, u"Patchora Polyguard");
