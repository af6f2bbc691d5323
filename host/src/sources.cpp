/*
 * Builds the engine's built-in sources: a callback-filled audio output, a constant, a note
 * sequence, a sample player and a node that relays streaming status. Each constructor lists its
 * pins in description_ and sizes its buffers to the block size, never below one sample. runBlock
 * clears events_ and emits a Status event for an output at each frame where it changes. Volts are
 * stored divided by ten, so 5 V is 0.5 in a buffer; input events wait in pending_, whose capacity
 * is reserved once.
 */
#include "host/sources.h"

#include <algorithm>
#include <climits>

#include "host/audio_file.h"

namespace host {

// The single output is pin 0; streaming_ is the flag sent with its first Status event.
FunctionSource::FunctionSource(EngineContext& context, Fill fill, bool streaming)
    : SourceNode(context), fill_(std::move(fill)), streaming_(streaming) {
    description_.generation = 0;
    description_.name = "function";
    PinDescription out;
    out.name = "Out";
    out.direction = Direction::Out;
    out.type = PinType::Audio;
    description_.pins.push_back(out);
    buffer_.assign(static_cast<size_t>(std::max(context_.blockSize, 1)), 0.0f);
}

// stable_sort keeps changes for one sample in call order, so runBlock applies them in that order
// and the last one stands.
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
        emit({OutputEvent::Kind::Status, 0, 0, streaming_, 0.0});
        started_ = true;
    }
    int64_t start = context_.blockStart;
    // With blockStart 1024 and 256 frames, a change at 1100 is reported at frame 76 and one
    // already past, at 1000, at frame 0.
    while (!changes_.empty() && changes_.front().first < start + frames) {
        auto [at, streaming] = changes_.front();
        changes_.erase(changes_.begin());
        streaming_ = streaming;
        int32_t time = static_cast<int32_t>(std::max<int64_t>(at - start, 0));
        emit({OutputEvent::Kind::Status, time, 0, streaming, 0.0});
    }
    if (fill_) fill_(start, buffer_.data(), frames);
}

} // namespace host

namespace host {

PinDescription sourcePin(const std::string& name, Direction direction, PinType type,
                         const std::string& defaultText) {
    PinDescription p;
    p.name = name;
    p.direction = direction;
    p.type = type;
    p.defaultText = defaultText;
    return p;
}

// ---- ConstantSource ----

ConstantSource::ConstantSource(EngineContext& context, double volts)
    : SourceNode(context), value_(static_cast<float>(volts / 10.0)) {
    description_.generation = 0;
    description_.name = "constant";
    // Pin 0 is the input and pin 1 the audio output that the Status events below name.
    description_.pins.push_back(sourcePin("Value", Direction::In, PinType::Float, "0"));
    description_.pins.push_back(sourcePin("Out", Direction::Out, PinType::Audio));
    buffer_.assign(static_cast<size_t>(std::max(context.blockSize, 1)), value_);
    pending_.reserve(static_cast<size_t>(context.events()));
}

const float* ConstantSource::outputBuffer(int32_t pin) const {
    return pin == 1 ? buffer_.data() : nullptr;
}

// Refilling the whole buffer lets the new level show before any runBlock.
void ConstantSource::setInitialValue(int32_t pin, const Value& value) {
    if (pin != 0) return;
    value_ = static_cast<float>(numberOf(value) / 10.0);
    std::fill(buffer_.begin(), buffer_.end(), value_);
}

void ConstantSource::queue(const InputEvent& event) {
    // Past the reserved capacity events are counted in droppedEvents instead of growing the list.
    if (event.pin != 0 || event.kind != InputEvent::Kind::Value) return;
    if (pending_.size() < pending_.capacity())
        pending_.push_back({event.kind, event.time, 0, false, numberOf(event.value)});
    else
        ++context_.droppedEvents;
}

Value ConstantSource::inputValue(int32_t pin) const {
    return pin == 0 ? static_cast<double>(value_) * 10.0 : 0.0;
}

// With changes at frames 100 and 300 in 512 frames, frames 0-99 keep the old level, 100-299 take
// the first and 300-511 the second; times outside the block clamp to its first or last frame.
void ConstantSource::runBlock(int32_t frames) {
    events_.clear();
    std::fill(buffer_.begin(), buffer_.begin() + frames, value_);
    if (!started_) {
        emit({OutputEvent::Kind::Status, 0, 1, false, 0.0});
        started_ = true;
    }
    sortByTime(pending_);
    for (const InputEvent& e : pending_) {
        int32_t t = std::clamp(e.time, 0, frames - 1);
        value_ = static_cast<float>(numberOf(e.value) / 10.0);
        std::fill(buffer_.begin() + t, buffer_.begin() + frames, value_);
        emit({OutputEvent::Kind::Status, t, 1, false, 0.0});
    }
    pending_.clear();
}

// ---- NoteSequence ----

NoteSequence::NoteSequence(EngineContext& context, std::vector<Note> notes, double gateVolts,
                           bool legato)
    : SourceNode(context) {
    description_.generation = 0;
    description_.name = "notes";
    for (const char* name : {"Pitch", "Gate", "Velocity"})
        description_.pins.push_back(sourcePin(name, Direction::Out, PinType::Audio));
    // Notes go in start order, keeping the given order for equal starts.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const Note& a, const Note& b) { return a.start < b.start; });
    const float gate = static_cast<float>(gateVolts / 10.0);
    for (const Note& n : notes) {
        steps_.push_back({n.start, 0, static_cast<float>(n.pitch / 10.0)});
        steps_.push_back({n.start, 2, static_cast<float>(n.velocity / 10.0)});
    }
    // The gate is up over the union of the notes; a note that starts while it is up (or right
    // where it falls) gets a one-sample dip before it, unless the notes are legato.
    std::vector<std::pair<int64_t, int64_t>> spans; // merged [start, end)
    std::vector<int64_t> dips;
    for (const Note& n : notes) {
        // A length below one still lasts one sample.
        int64_t end = n.start + std::max<int64_t>(n.length, 1);
        // A note starting at or before the span's end joins it and gets a dip one sample earlier,
        // unless it starts with the span or that dip exists. Not legato, notes at 0 (100 long) and
        // 100 (50 long) give the span [0, 150) with a dip at 99.
        if (!spans.empty() && n.start <= spans.back().second) {
            if (!legato && n.start > spans.back().first &&
                (dips.empty() || dips.back() != n.start - 1))
                dips.push_back(n.start - 1);
            spans.back().second = std::max(spans.back().second, end);
        } else {
            spans.emplace_back(n.start, end);
        }
    }
    size_t dip = 0;
    for (const auto& [start, end] : spans) {
        int64_t up = start;
        // Dips only increase, so one index walks them across all spans. In the example the gate
        // rises at 0, falls at 99, rises at 100 and falls at 150.
        for (; dip < dips.size() && dips[dip] < end; ++dip) {
            // A dip right after another, or at the span's start, adds no zero-length rise.
            if (dips[dip] > up) steps_.push_back({up, 1, gate});
            steps_.push_back({dips[dip], 1, 0.0f});
            up = dips[dip] + 1;
        }
        steps_.push_back({up, 1, gate});
        steps_.push_back({end, 1, 0.0f});
    }
    // At one sample the pitch and velocity go before the gate, so the pitch is in place when
    // the gate rises.
    auto rank = [](const Step& s) { return s.pin == 1 ? 2 : s.pin == 0 ? 0 : 1; };
    std::stable_sort(steps_.begin(), steps_.end(), [&](const Step& a, const Step& b) {
        return a.at != b.at ? a.at < b.at : rank(a) < rank(b);
    });
    current_.assign(3, 0.0f);
    // Before the first note the pitch output already holds its pitch.
    if (!notes.empty()) current_[0] = static_cast<float>(notes.front().pitch / 10.0);
    buffers_.assign(3,
                    std::vector<float>(static_cast<size_t>(std::max(context.blockSize, 1)), 0.0f));
}

const float* NoteSequence::outputBuffer(int32_t pin) const {
    return pin >= 0 && pin < 3 ? buffers_[pin].data() : nullptr;
}

// Steps already past apply at frame 0; next_ only advances, so each step plays once.
void NoteSequence::runBlock(int32_t frames) {
    events_.clear();
    int64_t start = context_.blockStart;
    for (int32_t p = 0; p < 3; ++p) {
        std::fill(buffers_[p].begin(), buffers_[p].begin() + frames, current_[p]);
        if (!started_) emit({OutputEvent::Kind::Status, 0, p, false, 0.0});
    }
    started_ = true;
    while (next_ < steps_.size() && steps_[next_].at < start + frames) {
        const Step& s = steps_[next_++];
        int32_t t = static_cast<int32_t>(std::max<int64_t>(s.at - start, 0));
        current_[s.pin] = s.value;
        std::fill(buffers_[s.pin].begin() + t, buffers_[s.pin].begin() + frames, s.value);
        emit({OutputEvent::Kind::Status, t, s.pin, false, 0.0});
    }
    // The steps come in time order after the start group at time 0: events_ is in order.
}

// ---- SamplePlayer ----

SamplePlayer::SamplePlayer(EngineContext& context, std::vector<std::vector<float>> channels,
                           bool loop, double step)
    : SourceNode(context), channels_(std::move(channels)), loop_(loop), step_(step) {
    description_.generation = 0;
    description_.name = "wav";
    // One channel gives "Out"; several give "Out 1", "Out 2" and on, one pin per channel.
    for (size_t c = 0; c < channels_.size(); ++c) {
        std::string name = channels_.size() == 1 ? "Out" : "Out " + std::to_string(c + 1);
        description_.pins.push_back(sourcePin(name, Direction::Out, PinType::Audio));
    }
    buffers_.assign(channels_.size(),
                    std::vector<float>(static_cast<size_t>(std::max(context.blockSize, 1)), 0.0f));
}

const float* SamplePlayer::outputBuffer(int32_t pin) const {
    return pin >= 0 && pin < static_cast<int32_t>(buffers_.size()) ? buffers_[pin].data() : nullptr;
}

// At a step of 1 samples are copied as they are; otherwise output sample n reads position n *
// step, so at a step of 48000/44100 sample 441 reads position 480.
void SamplePlayer::runBlock(int32_t frames) {
    events_.clear();
    if (!started_) {
        for (int32_t p = 0; p < static_cast<int32_t>(buffers_.size()); ++p)
            emit({OutputEvent::Kind::Status, 0, p, true, 0.0});
        started_ = true;
    }
    int64_t start = context_.blockStart;
    for (size_t c = 0; c < channels_.size(); ++c) {
        const auto& source = channels_[c];
        auto length = static_cast<int64_t>(source.size());
        if (step_ == 1.0) {
            for (int32_t i = 0; i < frames; ++i) {
                int64_t n = start + i;
                // An empty channel is not wrapped, keeping the modulo off zero, and plays silence.
                if (loop_ && length > 0) n %= length;
                buffers_[c][i] = n < length ? source[n] : 0.0f;
            }
            continue;
        }
        // Without looping, or with no data, output samples from resampledLength on are silent.
        const int64_t end = loop_ && length > 0 ? INT64_MAX : resampledLength(length, step_);
        for (int32_t i = 0; i < frames; ++i) {
            int64_t n = start + i;
            buffers_[c][i] =
                n < end ? resampledAt(source, static_cast<double>(n) * step_, loop_) : 0.0f;
        }
    }
}

// ---- SumNode ----

SumNode::SumNode(EngineContext& context) : SourceNode(context) {
    description_.generation = 0;
    description_.name = "sum";
    description_.pins.push_back(sourcePin("In", Direction::In, PinType::Audio));
    description_.pins.push_back(sourcePin("Out", Direction::Out, PinType::Audio));
    buffer_.assign(static_cast<size_t>(std::max(context.blockSize, 1)), 0.0f);
    pending_.reserve(static_cast<size_t>(context.events()));
}

void SumNode::queue(const InputEvent& event) {
    // Only Status events on pin 0 are kept, stored whole.
    if (event.pin != 0 || event.kind != InputEvent::Kind::Status) return;
    if (pending_.size() < pending_.capacity())
        pending_.push_back(event);
    else
        ++context_.droppedEvents;
}

// Each status goes to pin 1 at its clamped frame and streaming_ keeps the last; nothing is
// reported on the first block.
void SumNode::runBlock(int32_t frames) {
    events_.clear();
    sortByTime(pending_);
    for (const InputEvent& e : pending_) {
        streaming_ = e.streaming;
        emit({OutputEvent::Kind::Status, std::clamp(e.time, 0, frames - 1), 1, e.streaming, 0.0});
    }
    pending_.clear();
}

} // namespace host
