// Live control of a playing patch: lines on standard input and OSC messages. Each change is
// checked as a patch's value would be and queued for the render thread, which applies it at the
// start of its next block; a faulty one is reported and changes nothing.
#pragma once

#include <lo/lo.h>

#include <atomic>
#include <functional>
#include <string>

#include "play_jack.h"

// What a message on standard error starts with so that it replaces the status line.
const char* clearLine();

// Queues `value` (as a patch writes it) for the input "module.Pin", on every copy of a voice
// chain's module; the reason when it cannot.
std::string queueChange(host::Patch& patch, host::ValueQueue& queue, const std::string& pin,
                        const host::WrittenValue& value);
// Queues a ramp of the unconnected audio input "module.Pin" to `volts` over `seconds` (0: at
// once); the reason when it cannot.
std::string queueRamp(host::Patch& patch, host::ValueQueue& queue, const std::string& pin,
                      double volts, double seconds);

// Asks for the patch's state to be saved to a file; the reason when it cannot.
using SaveRequest = std::function<std::string(const std::string& file)>;

// `set module.Pin VALUE`, `ramp module.Pin VOLTS SECONDS`, `save FILE`, `quit`, `help`; `#`
// starts a comment.
class ControlLines {
  public:
    ControlLines(host::Patch& patch, host::ValueQueue& queue, SaveRequest save = {})
        : patch_(patch), queue_(queue), save_(std::move(save)) {}
    // False once the line asks to stop.
    bool line(const std::string& text);

  private:
    void fail(const std::string& message) const;

    host::Patch& patch_;
    host::ValueQueue& queue_;
    SaveRequest save_;
    int number_ = 0;
};

// An OSC server on a UDP port: `/set ,s? "module.Pin" value`, `/module/Pin value`,
// `/ramp ,s?? "module.Pin" volts seconds`, `/save ,s "FILE"` and `/quit`.
class OscControl {
  public:
    OscControl(const std::string& port, host::Patch& patch, host::ValueQueue& queue,
               SaveRequest save = {});
    ~OscControl();
    OscControl(const OscControl&) = delete;
    OscControl& operator=(const OscControl&) = delete;

    bool quitAsked() const { return quit_; }

  private:
    static int handle(const char* path, const char* types, lo_arg** argv, int argc,
                      lo_message message, void* self);

    host::Patch& patch_;
    host::ValueQueue& queue_;
    SaveRequest save_;
    void* server_ = nullptr;
    std::atomic<bool> quit_{false};
};
