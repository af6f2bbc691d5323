// "input" and "midi-in": the sources a patch playing live takes outside signals from
// (host/live_sources.h).
#include <algorithm>

#include "host/live_sources.h"
#include "host/source_types.h"

namespace host {

namespace {

std::unique_ptr<Node> makeInput(SourceReader& r) {
    r.onlyFields({"channels"});
    const double channels = r.number("channels", 1.0);
    // Rejects 0, 65, 2.5 and NaN; the negated test catches NaN.
    if (!(channels >= 1 && channels <= 64) || channels != static_cast<int32_t>(channels))
        r.fail(r.where() + "/channels", "channels must be a whole number from 1 to 64");
    // Without a context, the fields are only checked and no node is built.
    if (!r.context()) return nullptr;
    return std::make_unique<LiveInput>(*r.context(), static_cast<int32_t>(channels));
}

std::unique_ptr<Node> makeMidi(SourceReader& r) {
    r.onlyFields({});
    if (!r.context()) return nullptr;
    return std::make_unique<LiveMidi>(*r.context());
}

const bool registeredInput = registerSourceType("input", makeInput);
const bool registeredMidi = registerSourceType("midi-in", makeMidi);

} // namespace

LiveInput::LiveInput(EngineContext& context, int32_t channels) : SourceNode(context) {
    description_.generation = 0;
    description_.name = "input";
    // A single channel gets the pin "Out"; more channels get "Out 1" to "Out N".
    for (int32_t c = 0; c < channels; ++c)
        description_.pins.push_back(
            sourcePin(channels == 1 ? "Out" : "Out " + std::to_string(c + 1), Direction::Out,
                      PinType::Audio));
    // Each buffer holds at least one frame, even for a block size of 0.
    buffers_.assign(static_cast<size_t>(channels),
                    std::vector<float>(static_cast<size_t>(std::max(context.blockSize, 1)), 0.0f));
}

const float* LiveInput::outputBuffer(int32_t pin) const {
    // A pin outside 0..channels-1 gets a null pointer.
    return pin >= 0 && pin < channels() ? buffers_[static_cast<size_t>(pin)].data() : nullptr;
}

void LiveInput::runBlock(int32_t) {
    events_.clear();
    // Every channel gets one Status event at time 0, on the first block only.
    if (!started_)
        for (int32_t c = 0; c < channels(); ++c)
            emit({OutputEvent::Kind::Status, 0, c, true, 0.0});
    started_ = true;
}

LiveMidi::LiveMidi(EngineContext& context)
    : SourceNode(context), pendingBytes_(context.byteCapacity), bytes_(context.byteCapacity) {
    description_.generation = 0;
    description_.name = "midi-in";
    description_.pins.push_back(sourcePin("MIDI Out", Direction::Out, PinType::Midi));
    pending_.reserve(static_cast<size_t>(context.events()));
}

void LiveMidi::add(int32_t time, const uint8_t* bytes, size_t size) {
    // Times are clamped into the block. With a block size of 256, 300 becomes 255 and -5 becomes
    // 0.
    OutputEvent e{OutputEvent::Kind::Value, std::clamp(time, 0, context_.blockSize - 1), 0, false,
                  EventValue::bytes(bytes, size)};
    keepEvent(pending_, pendingBytes_, e, context_);
}

void LiveMidi::runBlock(int32_t frames) {
    // The pending bytes become the block's: the two arenas trade places.
    events_.clear();
    bytes_.reset();
    // bytes_ is reset and then swapped. The arena filled by add now serves this block, and the
    // emptied one receives the next add calls.
    std::swap(bytes_, pendingBytes_);
    sortByTime(pending_);
    for (const OutputEvent& e : pending_) {
        OutputEvent out = e;
        // A short block needs a second clamp. With 100 frames, an event at 255 plays at 99.
        out.time = std::min(e.time, frames - 1);
        emit(out);
    }
    pending_.clear();
}

} // namespace host
