// Built-in sources of the host: nodes that are not plug-ins.
#pragma once

#include <functional>
#include <vector>

#include "host/node.h"

namespace host {

// One audio output "Out" filled by a function of the sample clock. It announces its stream
// state at time 0 of the first block and at every change given to setStreaming.
class FunctionSource : public Node {
public:
    using Fill = std::function<void(int64_t clock, float* out, int32_t frames)>;

    FunctionSource(EngineContext& context, Fill fill, bool streaming);

    // From `atSample` on the output streams (or is static); announced at that exact sample.
    void setStreaming(bool streaming, int64_t atSample);

    const ModuleDescription& description() const override { return description_; }
    float* inputBuffer(int32_t) override { return nullptr; }
    const float* outputBuffer(int32_t pin) const override;
    void setInitialValue(int32_t, const Value&) override {}
    void queue(const InputEvent&) override {}
    void open() override {}
    void runBlock(int32_t frames) override;
    const std::vector<OutputEvent>& outputEvents() const override { return events_; }
    bool outputStreaming(int32_t) const override { return streaming_; }

private:
    EngineContext& context_;
    Fill fill_;
    ModuleDescription description_;
    std::vector<float> buffer_;
    std::vector<std::pair<int64_t, bool>> changes_;
    std::vector<OutputEvent> events_;
    bool streaming_;
    bool started_ = false;
};

} // namespace host
