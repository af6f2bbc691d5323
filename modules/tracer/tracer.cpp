// Tracer: an oscilloscope. The processor captures a triggered stretch of its Signal as one
// signed byte per sample and sends it out as a blob; the editor paints the last capture on its
// panel. They share nothing but the two blob pins the host relays.
//
// Routine cycle: capture -> (publish) -> holdoff -> arm -> wait for a rise -> capture. A capture
// begins at the first positive sample after a negative one once the holdoff has run out;
// switching Run to 1 starts one at once.
#include <algorithm>
#include <cstring>

#include "capture.h"
#include "mp/mp.h"
#include "pins.h"

namespace {

using namespace mp;
using namespace tracer;

constexpr char16_t kClassId[] = u"Tracer";

// Float to int for host-given rates: truncated, held to 0..INT32_MAX (NaN gives 0).
int32_t wholeNumber(float x) {
    if (!(x >= 0.0f)) return 0;
    if (x >= 2147483520.0f) return 2147483520;
    return static_cast<int32_t>(x);
}

class Module : public MpBase {
  public:
    explicit Module(IMpUnknown* host) : MpBase(host) {
        initPin(kCapture, capture);
        initPin(kSignal, signal);
        initPin(kTime, time);
        initPin(kCaptureInfo, captureInfo);
        initPin(kRun, run);
        // Sized here so that publishing a capture on the audio thread allocates nothing.
        capture.value.reserve(kCaptureBytes);
        captureInfo.value.reserve(8);
    }

    int32_t openModule() override {
        capture.sendValue(); // the empty blob: nothing to show yet
        samplesPerMs = getSampleRate() * 0.001f;
        return MpBase::openModule();
    }

    void pinsUpdated() override {
        if (!run.isUpdated) return;
        if (run.value == 1) {
            writeIndex = 0;
            setProcessRoutine(&Module::processCapture); // the first capture needs no trigger
            allowSleep(false);
        } else {
            capture.value.assign(0, nullptr);
            capture.sendValue();
            allowSleep(true);
        }
    }

  private:
    void processCapture(int32_t start, int32_t count) {
        captureLength = tracer::captureLength(time.buffer[start], samplesPerMs);
        const int32_t n = std::max(0, std::min(count, captureLength - writeIndex));
        captureBytes(signal.buffer + start, captureBuffer + writeIndex, n);
        writeIndex += n;
        if (writeIndex < captureLength) return;
        // Complete (also when Time fell below what is already written): the rest of the range
        // goes on to the holdoff at once.
        publish(start);
        processHoldoff(start + n, count - n);
    }

    void processHoldoff(int32_t, int32_t count) {
        holdoff -= count;
        if (holdoff < 0) setProcessRoutine(&Module::processArm);
    }

    void processArm(int32_t start, int32_t count) {
        const int32_t end = start + count;
        for (int32_t i = start; i < end; ++i) {
            if (signal.buffer[i] < 0.0f) {
                writeIndex = 0;
                setProcessRoutine(&Module::processWaitRise);
                processWaitRise(i, end - i);
                return;
            }
        }
    }

    void processWaitRise(int32_t start, int32_t count) {
        const int32_t end = start + count;
        for (int32_t i = start; i < end; ++i) {
            if (signal.buffer[i] > 0.0f) {
                writeIndex = 0;
                setProcessRoutine(&Module::processCapture);
                processCapture(i, end - i);
                return;
            }
        }
    }

    // Sends the whole buffer (bytes beyond the capture length hold older data) and its length,
    // then waits at least a fifteenth of a second: at most fifteen captures a second.
    void publish(int32_t at) {
        const float rate = getSampleRate();
        capture.value.assign(kCaptureBytes, captureBuffer);
        const int32_t info[2] = {captureLength, wholeNumber(rate)};
        captureInfo.value.assign(sizeof info, info);
        samplesPerMs = rate * 0.001f;
        capture.sendValue(at);
        captureInfo.sendValue(at);
        holdoff = std::max(captureLength, wholeNumber(rate * 0.06666667f));
        setProcessRoutine(&Module::processHoldoff);
    }

    MpBlobOutPin capture;
    MpAudioInPin signal;
    MpAudioInPin time;
    MpBlobOutPin captureInfo;
    MpIntInPin run;

    int8_t captureBuffer[kCaptureBytes] = {};
    int32_t captureLength = kShortestCapture;
    int32_t writeIndex = 0;
    int32_t holdoff = 0;
    float samplesPerMs = 0.0f;
};

// The panel: background from the host's "tty" style, a centre line, one bar per sample from
// the centre line to the sample, and the trace joining the samples.
class ModuleGui : public SeGuiCompositedGfxBase {
  public:
    explicit ModuleGui(IMpUnknown* host) : SeGuiCompositedGfxBase(host) {
        initEditorPin(kEditorCapture, capture, &ModuleGui::invalidateAll);
        initEditorPin(kEditorCaptureInfo, captureInfo);
    }

    int32_t paint(DrawingContext* dc) override {
        if (!dc) return RESULT_FAILED;
        try {
            draw(*dc);
            return RESULT_OK;
        } catch (...) {
            return RESULT_FAILED;
        }
    }

  private:
    static constexpr uint32_t kLineColour = 0x8D877A;  // red 122, green 135, blue 141
    static constexpr uint32_t kTraceColour = 0xD2C8BA; // red 186, green 200, blue 210

    void draw(DrawingContext& dc) {
        const int32_t h = panelHeight();
        const int32_t w = panelWidth();
        drawCount = kCaptureBytes;
        int32_t style[3] = {0, 0, -1}; // no fill unless the host names a background
        int32_t unused[3] = {};
        if (compositedHost) compositedHost->getDrawingStyle(u"tty", style, unused);
        const int32_t background = style[2];
        if (captureInfo.value.getSize() == 8) {
            int32_t length = 0;
            std::memcpy(&length, captureInfo.value.getData(), 4);
            if (length >= kShortestCapture && length <= kCaptureBytes) drawCount = length;
        }
        const int32_t y0 = h / 2;
        const float scale = static_cast<float>(y0) * 0.007874016f; // 1/127

        if (background >= 0) {
            void* brush = dc.createSolidBrush(static_cast<uint32_t>(background));
            const MpRect all{0, 0, w + 1, h + 1};
            dc.fillRect(&all, brush);
            dc.deleteObject(brush);
        }
        void* pen = dc.createPen(0, 1, kLineColour);
        void* previous = dc.selectObject(pen);
        dc.moveTo(0, y0);
        dc.lineTo(w, y0);

        if (capture.value.getSize() == kCaptureBytes) {
            const auto* bytes = reinterpret_cast<const int8_t*>(capture.value.getData());
            auto yOf = [&](int32_t i) {
                return y0 - static_cast<int32_t>(static_cast<float>(bytes[i]) * scale);
            };
            pen = replacePen(dc, pen, kLineColour);
            for (int32_t i = 0, product = 0; i < drawCount - 1; ++i, product += w) {
                const int32_t x = product / drawCount;
                dc.moveTo(x, yOf(i));
                dc.lineTo(x, y0);
            }
            pen = replacePen(dc, pen, kTraceColour);
            dc.moveTo(0, yOf(0));
            for (int32_t i = 1, product = w; i < drawCount; ++i, product += w)
                dc.lineTo(product / drawCount, yOf(i));
        }
        dc.selectObject(previous);
        dc.deleteObject(pen);
    }

    // A fresh solid one-pixel pen in place of the selected one, which is deleted.
    static void* replacePen(DrawingContext& dc, void* old, uint32_t colour) {
        void* pen = dc.createPen(0, 1, colour);
        dc.selectObject(pen);
        dc.deleteObject(old);
        return pen;
    }

    MpGuiBlobPin capture;
    MpGuiBlobPin captureInfo;
    int32_t drawCount = kCaptureBytes;
};

} // namespace

MP_REGISTER_PROCESSOR(Module, kClassId);
MP_REGISTER_EDITOR(ModuleGui, kClassId);
