#include "host/sources.h"

#include <algorithm>

namespace host {

FunctionSource::FunctionSource(EngineContext& context, Fill fill, bool streaming)
    : context_(context), fill_(std::move(fill)), streaming_(streaming) {
    description_.generation = 0;
    description_.name = "function";
    PinDescription out;
    out.name = "Out";
    out.direction = Direction::Out;
    out.type = PinType::Audio;
    description_.pins.push_back(out);
    buffer_.assign(static_cast<size_t>(std::max(context_.blockSize, 1)), 0.0f);
}

void FunctionSource::setStreaming(bool streaming, int64_t atSample) {
    changes_.emplace_back(atSample, streaming);
    std::stable_sort(changes_.begin(), changes_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

const float* FunctionSource::outputBuffer(int32_t pin) const {
    return pin == 0 ? buffer_.data() : nullptr;
}

void FunctionSource::runBlock(int32_t frames) {
    events_.clear();
    if (!started_) {
        events_.push_back({OutputEvent::Kind::Status, 0, 0, streaming_, 0.0});
        started_ = true;
    }
    int64_t start = context_.blockStart;
    while (!changes_.empty() && changes_.front().first < start + frames) {
        auto [at, streaming] = changes_.front();
        changes_.erase(changes_.begin());
        streaming_ = streaming;
        int32_t time = static_cast<int32_t>(std::max<int64_t>(at - start, 0));
        events_.push_back({OutputEvent::Kind::Status, time, 0, streaming, 0.0});
    }
    if (fill_) fill_(start, buffer_.data(), frames);
}

} // namespace host
