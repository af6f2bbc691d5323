// One generation 3 plug-in from build/plugins driven through the host layer: its pin layout
// and defaults come from the description file beside it, and what its outputs send is kept
// with the absolute sample time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/catalog.h"
#include "host/gen3.h"
#include "plugin_paths.h"

namespace gen3rig {

using Bytes = std::vector<uint8_t>;
using host::gen3::HostCall;
using host::gen3::Instance;
using host::gen3::Library;
using host::gen3::PinSpec;
using host::gen3::RecordedOutput;
using host::gen3::Settings;

// A value or streaming state an output sent, at the sample clock (block start + time).
struct Sent {
    int64_t at = 0;
    int32_t pin = 0;
    RecordedOutput::Kind kind = RecordedOutput::Kind::Value;
    bool streaming = false;
    Bytes bytes;
};

// Libraries come from the program's catalog, which keeps them loaded for the whole program.
inline std::shared_ptr<Library> library(const std::string& name) {
    return host::Catalog::shared().gen3(pluginPath(name));
}

inline const host::Gen3Class& describedClass(const std::string& name) {
    return host::Catalog::shared().open(pluginPath(name)).classes().at(0);
}

class Rig {
  public:
    explicit Rig(const std::string& name, int32_t blockSize = 64, float sampleRate = 48000.0f)
        : cls_(describedClass(name)) {
        const std::vector<PinSpec> pins = host::pinSpecsOf(cls_.description);
        Settings settings;
        settings.sampleRate = sampleRate;
        settings.blockSize = blockSize;
        settings.recordCalls = true;
        instance_ = std::make_unique<Instance>(library(name), host::gen3::toUtf16(cls_.classId),
                                               pins, settings);
        // The description's defaults, as a host starts the module.
        for (int32_t i = 0; i < static_cast<int32_t>(cls_.description.pins.size()); ++i) {
            const auto& p = cls_.description.pins[static_cast<size_t>(i)];
            if (p.direction != host::Direction::In) continue;
            const double v = p.defaultNumber();
            if (p.type == host::PinType::Int)
                initial(i, static_cast<int32_t>(v));
            else if (p.type == host::PinType::Float)
                initialFloat(i, static_cast<float>(v));
            else if (p.type == host::PinType::Audio)
                fill(i, static_cast<float>(v / 10.0));
        }
    }

    Instance& instance() { return *instance_; }
    const host::ModuleDescription& description() const { return cls_.description; }
    int32_t blockSize() const { return instance_->settings().blockSize; }
    int64_t clock() const { return clock_; }

    void initial(int32_t pin, int32_t value) {
        instance_->setInitialValue(pin, host::gen3::encodeInt(value));
    }
    void initialFloat(int32_t pin, float value) {
        instance_->setInitialValue(pin, host::gen3::encodeFloat(value));
    }
    void at(int32_t time, int32_t pin, int32_t value) {
        instance_->queueValue(time, pin, host::gen3::encodeInt(value));
    }
    void atFloat(int32_t time, int32_t pin, float value) {
        instance_->queueValue(time, pin, host::gen3::encodeFloat(value));
    }
    void midi(int32_t time, int32_t pin, Bytes message) {
        instance_->queueMidi(time, pin, std::move(message));
    }
    void fill(int32_t pin, float value) {
        for (float& x : instance_->audioBuffer(pin))
            x = value;
    }

    // Runs blocks of the full size (or `frames`); keeps what the outputs sent.
    void run(int32_t blocks = 1, int32_t frames = 0) {
        if (frames <= 0) frames = blockSize();
        for (int32_t b = 0; b < blocks; ++b) {
            instance_->runBlock(frames);
            for (const auto& out : instance_->outputEvents())
                sent_.push_back(
                    {clock_ + out.time, out.pin, out.kind, out.streaming, out.data.copy()});
            instance_->clearOutputEvents();
            clock_ += frames;
        }
    }

    // The messages (values) an output sent since the last take, in order.
    std::vector<Bytes> take(int32_t pin) {
        std::vector<Bytes> out;
        std::vector<Sent> rest;
        for (auto& s : sent_) {
            if (s.pin == pin && s.kind == RecordedOutput::Kind::Value)
                out.push_back(std::move(s.bytes));
            else
                rest.push_back(std::move(s));
        }
        sent_ = std::move(rest);
        return out;
    }
    // Everything sent since the last take, and forget it.
    std::vector<Sent> takeAll() { return std::exchange(sent_, {}); }

    size_t count(HostCall::Kind kind) const {
        size_t n = 0;
        for (const auto& call : instance_->calls())
            n += call.kind == kind;
        return n;
    }

  private:
    host::Gen3Class cls_;
    std::unique_ptr<Instance> instance_;
    std::vector<Sent> sent_;
    int64_t clock_ = 0;
};

} // namespace gen3rig
