/*
 * Runs a graph of nodes block by block. Nodes are added and connected with type checks, then
 * sorted into a run order in which a node normally runs after its sources, and a loop is broken by
 * delaying one of its connections by a block. Before any node runs, runBlock turns live queue
 * changes, due automation and the ends of live ramps into timed input events on nodes. Each node
 * in order then has its audio inputs copied or summed, runs, and has its output events and
 * audio-to-control samples forwarded to the nodes it feeds. A target that has already run this
 * block hears those events at time 0 of the next one.
 */
#include "host/engine.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace host {

// Settings are checked before anything is stored, and the negated test also turns away a NaN
// sample rate. The store is kept only by pointer, so it must outlive the engine.
Engine::Engine(SharedStore& store, double sampleRate, int32_t blockSize,
               std::filesystem::path baseDir) {
    if (!(sampleRate > 0.0)) throw HostError("sample rate must be positive");
    if (blockSize < 1) throw HostError("block size must be at least 1");
    context_.sampleRate = sampleRate;
    context_.blockSize = blockSize;
    context_.baseDir = std::move(baseDir);
    context_.store = &store;
}

// Ids are indices into nodes_ in the order nodes were added, starting at 0. The run order is only
// marked stale here and is rebuilt on the next order() or runBlock.
int32_t Engine::add(std::unique_ptr<Node> node) {
    nodes_.push_back({std::move(node), 0, {}, {}});
    orderDirty_ = true;
    return static_cast<int32_t>(nodes_.size() - 1);
}

// Checks run in this order: ids, then that the source pin is an output and the target pin an
// input, then type fit, then duplicates. A connection is stored only when all of them pass.
void Engine::connect(int32_t source, int32_t sourcePin, int32_t target, int32_t targetPin) {
    if (source < 0 || source >= nodeCount() || target < 0 || target >= nodeCount())
        throw HostError("connection names a module that does not exist");
    const auto& from = node(source).description();
    const auto& to = node(target).description();
    if (sourcePin < 0 || sourcePin >= static_cast<int32_t>(from.pins.size()) ||
        from.pins[sourcePin].direction != Direction::Out)
        throw HostError("pin " + std::to_string(sourcePin) + " of '" + from.name +
                        "' is not an output");
    if (targetPin < 0 || targetPin >= static_cast<int32_t>(to.pins.size()) ||
        to.pins[targetPin].direction != Direction::In)
        throw HostError("pin " + std::to_string(targetPin) + " of '" + to.name +
                        "' is not an input");
    // Types fit when they match, when audio feeds a control that is neither text nor blob, or when
    // two controls meet and neither is text or blob. A text output can therefore feed only a text
    // input.
    PinType a = from.pins[sourcePin].type, b = to.pins[targetPin].type;
    // Samples become numbers; a text or blob input has no number to hear.
    bool fits = a == b ||
                (a == PinType::Audio && isControl(b) && b != PinType::Text && b != PinType::Blob) ||
                (isControl(a) && isControl(b) && a != PinType::Text && b != PinType::Text &&
                 a != PinType::Blob && b != PinType::Blob);
    if (!fits) {
        auto named = [](PinType t) {
            std::string name = pinTypeName(t);
            // Picks "an" only when the type's name begins with a lower-case vowel; any other first
            // letter gets "a".
            return (name.find_first_of("aeiou") == 0 ? "an " : "a ") + name;
        };
        throw HostError("cannot connect " + named(a) + " output to " + named(b) + " input");
    }
    // The same source pin feeding the same input twice is always refused, while a second,
    // different source is refused only for non-audio inputs.
    for (const auto& c : connections_) {
        if (c.target != target || c.targetPin != targetPin) continue;
        if (c.source == source && c.sourcePin == sourcePin)
            throw HostError("input '" + to.pins[targetPin].name + "' is already fed by '" +
                            from.pins[sourcePin].name + "'");
        // Audio inputs sum what they are fed; a control holds one value at a time.
        if (b != PinType::Audio)
            throw HostError("input '" + to.pins[targetPin].name + "' is already connected");
    }
    connections_.push_back({source, sourcePin, target, targetPin, a, b});
    orderDirty_ = true;
}

// Before any block has advanced the clock, a valid id has its value written straight into the
// node. Afterwards, or for an id out of range, the value is scheduled at the current blockStart,
// which makes it land at time 0 of the next block; an out-of-range id is then skipped in runBlock.
void Engine::setValue(int32_t id, int32_t pin, const Value& value) {
    if (context_.blockStart == 0 && (id >= 0 && id < nodeCount()))
        node(id).setInitialValue(pin, value);
    else
        schedule(id, pin, value, context_.blockStart);
}

void Engine::scheduleRamp(int32_t id, int32_t pin, double fromVolts, double toVolts,
                          int64_t startSample, int64_t endSample) {
    // A ramp is an automation entry that starts at startSample and carries toVolts as its value,
    // with fromVolts and endSample kept for the node's Ramp event.
    insert({startSample, id, pin, toVolts, true, fromVolts, endSample});
}

void Engine::schedule(int32_t id, int32_t pin, const Value& value, int64_t atSample) {
    insert({atSample, id, pin, value});
}

void Engine::insert(Automation a) {
    // upper_bound keeps automation_ sorted by sample and places a new entry after others at the
    // same sample, so equal times run in call order. The search starts at nextAutomation_, so
    // delivered entries are never disturbed. An entry older than that point lands at
    // nextAutomation_ and is delivered at time 0 of the next block.
    auto it = std::upper_bound(
        automation_.begin() + static_cast<std::ptrdiff_t>(nextAutomation_), automation_.end(), a,
        [](const Automation& x, const Automation& y) { return x.at < y.at; });
    automation_.insert(it, std::move(a));
}

ValueQueue& Engine::addProducer(size_t capacity, size_t slotBytes) {
    // Each queue is held by unique_ptr, so the returned reference stays valid as producers_ grows.
    producers_.push_back(std::make_unique<ValueQueue>(capacity, slotBytes));
    // Adds room for one ramp end per queue slot. takeLive appends only while size is below
    // capacity and otherwise counts the change as dropped.
    rampEnds_.reserve(rampEnds_.capacity() + capacity);
    return *producers_.back();
}

void Engine::sortNodes() {
    // Kahn's order; where only cycles remain, the earliest added node goes first and its
    // incoming loop connections become one-block delays.
    int32_t n = nodeCount();
    // Self-connections are left out of the in-degree, so a node feeding itself never blocks its
    // own placement.
    std::vector<int32_t> indegree(n, 0);
    for (const auto& c : connections_)
        if (c.source != c.target) ++indegree[c.target];
    std::vector<bool> placed(n, false);
    order_.clear();
    while (static_cast<int32_t>(order_.size()) < n) {
        int32_t next = -1;
        // The first choice is the lowest-id unplaced node whose sources are all placed.
        for (int32_t i = 0; i < n && next < 0; ++i)
            if (!placed[i] && indegree[i] == 0) next = i;
        // This fallback is used only when every remaining node waits on a cycle. Example: 0 feeds
        // 1 and 1 feeds 0, so neither has in-degree 0. Node 0 is placed first and 1 follows, and
        // 1's output reaches 0 a block late.
        for (int32_t i = 0; i < n && next < 0; ++i)
            if (!placed[i]) next = i;
        placed[next] = true;
        // position is a node's index in the run order. runBlock compares positions to decide
        // whether an event's target still runs later in the same block.
        nodes_[next].position = static_cast<int32_t>(order_.size());
        order_.push_back(next);
        for (const auto& c : connections_)
            if (c.source == next && c.target != next && !placed[c.target]) --indegree[c.target];
    }
    // What each node reads and feeds, so that a block looks at its own connections only.
    for (auto& entry : nodes_) {
        entry.inputs.clear();
        entry.outputs.clear();
    }
    summed_.clear();
    summedOf_.assign(connections_.size(), -1);
    // Every connection joins its source's outputs. Connections sharing a target pin are grouped at
    // the first of them, and later members are already marked in summedOf_ and skipped, so each
    // group is built once.
    for (int32_t i = 0; i < static_cast<int32_t>(connections_.size()); ++i) {
        const Connection& c = connections_[i];
        nodes_[c.source].outputs.push_back(i);
        if (summedOf_[i] >= 0) continue;
        std::vector<int32_t> feeding;
        for (int32_t j = i; j < static_cast<int32_t>(connections_.size()); ++j)
            if (connections_[j].target == c.target && connections_[j].targetPin == c.targetPin)
                feeding.push_back(j);
        // A lone connection into a pin is read straight from its index.
        if (feeding.size() == 1) {
            nodes_[c.target].inputs.push_back(i);
            continue;
        }
        SummedInput input;
        input.target = c.target;
        input.targetPin = c.targetPin;
        input.connections = feeding;
        input.streaming.assign(feeding.size(), false);
        // Reserved to the per-block event count, so status changes can be collected during a block
        // without allocating.
        input.changes.reserve(static_cast<size_t>(context_.events()));
        const auto index = static_cast<int32_t>(summed_.size());
        for (int32_t j : feeding)
            summedOf_[j] = index;
        summed_.push_back(std::move(input));
        // Summed inputs are stored bitwise-negated, so the first sum is -1 and the second -2; any
        // negative entry means a sum.
        nodes_[c.target].inputs.push_back(~index);
    }
    // idle_ is indexed by run position, not by node id.
    idle_.assign(static_cast<size_t>(n), 0);
    for (int32_t position = 0; position < n; ++position) {
        const int32_t id = order_[static_cast<size_t>(position)];
        const Entry& entry = nodes_[static_cast<size_t>(id)];
        // Only a node with no summed input and no audio output feeding a control gets a flag it
        // may raise to be skipped. Every other node gets nullptr and always runs.
        bool passable = std::none_of(entry.inputs.begin(), entry.inputs.end(),
                                     [](int32_t input) { return input < 0; });
        for (int32_t ci : entry.outputs) {
            const Connection& c = connections_[static_cast<size_t>(ci)];
            // Samples a control hears are looked at every block.
            if (c.sourceType == PinType::Audio && c.targetType != PinType::Audio) passable = false;
        }
        entry.node->keepIdleFlagAt(passable ? &idle_[static_cast<size_t>(position)] : nullptr);
    }
    orderDirty_ = false;
}

// Builds a summed audio input: the first source with a buffer is copied in, later ones are added,
// and with no source buffer at all the input is zeroed. It then replays the sources' status
// changes as Status events for the target. The target is told streaming whenever any source
// streams, and otherwise gets a one-change wherever the summed signal really moves.
void Engine::sum(SummedInput& s, float* to, int32_t frames) {
    const auto n = static_cast<size_t>(frames);
    bool first = true;
    for (int32_t ci : s.connections) {
        const Connection& c = connections_[ci];
        const float* from = node(c.source).outputBuffer(c.sourcePin);
        if (!from) continue;
        if (first && from != to)
            std::memcpy(to, from, sizeof(float) * n);
        else
            for (size_t i = 0; i < n; ++i)
                to[i] += from[i];
        first = false;
    }
    if (first) std::fill(to, to + n, 0.0f);

    Node& target = node(s.target);
    auto streams = [&s] {
        return std::find(s.streaming.begin(), s.streaming.end(), true) != s.streaming.end();
    };
    auto announce = [&](int32_t time, bool streaming) {
        target.queue({InputEvent::Kind::Status, time, s.targetPin, streaming, 0.0});
    };
    // Changes are collected in the order the sources ran, so they are sorted by time before being
    // replayed.
    sortByTime(s.changes);
    size_t k = 0;
    int32_t announcedAt = -1;
    // On the first call, the time-0 changes are applied silently, and one status at time 0 reports
    // the starting state.
    if (!s.announced) {
        for (; k < s.changes.size() && s.changes[k].time == 0; ++k)
            s.streaming[static_cast<size_t>(s.changes[k].source)] = s.changes[k].streaming;
        announce(0, streams());
        announcedAt = 0;
        s.announced = true;
    }
    bool was = streams();
    for (; k < s.changes.size(); ++k) {
        const SummedInput::Change& change = s.changes[k];
        s.streaming[static_cast<size_t>(change.source)] = change.streaming;
        const bool now = streams();
        // The status time is kept within 0 to frames - 1.
        const int32_t t = std::clamp(change.time, 0, frames - 1);
        if (now != was) {
            announce(t, now);
            announcedAt = t;
        } else if (!now && t != announcedAt) {
            // While the sum is not streaming, a change is reported only if the sample at t differs
            // from the one before it; at t = 0 that is the previous block's last sample. Two NaNs
            // count as equal. Example: sources holding 1 and 2 sum to 3, and one moving to 4 at t
            // = 5 gives 6 against 3, so a status goes out at 5.
            const float before = t > 0 ? to[t - 1] : s.last;
            const bool same = to[t] == before || (to[t] != to[t] && before != before);
            if (!same) {
                announce(t, false);
                announcedAt = t;
            }
        }
        was = now;
    }
    s.changes.clear();
    // Kept so that the next block's change at time 0 has a sample to compare with.
    s.last = to[n - 1];
}

// Sends an audio output into a control input as values, and only when the converted value changes.
// If the target runs later this block, each change is queued at its own sample; otherwise only the
// final value is queued at time 0. Example for a bool: samples 0, 0, 0.3, 0.6 send 0 at sample 0
// on a first call and 1 at sample 2, while 0.6 still converts to 1 and is skipped.
void Engine::sampleToControl(Connection& c, PinType to, const float* samples, int32_t frames,
                             bool sameBlock) {
    // A float control hears volts; int, bool and enum controls hear a gate: 1 above 0, else 0.
    auto convert = [to](float v) {
        // Example: a sample of 0.5 becomes 5.0.
        if (to == PinType::Float) return static_cast<double>(v) * 10.0;
        return v > 0.0f ? 1.0 : 0.0;
    };
    Node& target = node(c.target);
    for (int32_t i = 0; i < frames; ++i) {
        // A repeated sample converts as before: nothing new to send. Runs of them, the usual
        // case (a gate held), are passed eight at a time.
        if (c.hasSample) {
            const float held = c.sample;
            // A run of eight samples equal to the held one is skipped whole. On a mismatch, i
            // stays at the start of that run and the samples are then checked one by one.
            for (; i + 8 <= frames; i += 8) {
                bool same = true;
                for (int32_t j = 0; j < 8; ++j)
                    same &= samples[i + j] == held;
                if (!same) break;
            }
            if (i == frames) break;
            if (samples[i] == held) continue;
        }
        c.hasSample = true;
        c.sample = samples[i];
        double v = convert(samples[i]);
        // A new raw sample can still convert to the same value; NaN counts as equal to NaN.
        if (c.hasLast && (v == c.last || (v != v && c.last != c.last))) continue;
        c.hasLast = true;
        c.last = v;
        if (sameBlock)
            target.queue({InputEvent::Kind::Value, i, c.targetPin, false, v});
        else
            c.pendingLate = true;
    }
    // A target that has already run needs only the last converted value.
    if (!sameBlock && c.pendingLate) {
        target.queue({InputEvent::Kind::Value, 0, c.targetPin, false, c.last});
        c.pendingLate = false;
    }
}

// Re-sorts only when nodes or connections have changed since the last sort.
const std::vector<int32_t>& Engine::order() {
    if (orderDirty_) sortNodes();
    return order_;
}

// Applies a producer change at time 0 of the current block, first cancelling any pending ramp end
// on that pin. A positive rampFrames becomes a Ramp event with a NaN start, and its end value is
// kept so that a plain Value is queued when the ramp finishes. Example: blockStart 1024 and
// rampFrames 100 give an end at 1124.
void Engine::takeLive(const ValueQueue::Change& c) {
    // A change naming no existing node is dropped.
    if (c.node < 0 || c.node >= nodeCount()) return;
    dropRampEnd(c.node, c.pin, context_.blockStart);
    if (c.rampFrames <= 0) {
        node(c.node).queue({InputEvent::Kind::Value, 0, c.pin, false, c.value});
        return;
    }
    const int64_t until = context_.blockStart + c.rampFrames;
    const double volts = numberOf(c.value);
    node(c.node).queue({InputEvent::Kind::Ramp, 0, c.pin, false, volts,
                        std::numeric_limits<double>::quiet_NaN(), until});
    if (rampEnds_.size() < rampEnds_.capacity())
        rampEnds_.push_back({until, c.node, c.pin, volts});
    else
        ++context_.droppedEvents;
}

// A change of an input from `from` on overrides a live ramp's end there or later.
void Engine::dropRampEnd(int32_t id, int32_t pin, int64_t from) {
    for (size_t i = 0; i < rampEnds_.size();) {
        if (rampEnds_[i].node == id && rampEnds_[i].pin == pin && rampEnds_[i].at >= from) {
            // This is a swap-with-last removal, since the order of ramp ends doesn't matter. i is
            // not advanced, so the moved entry is checked as well.
            rampEnds_[i] = rampEnds_.back();
            rampEnds_.pop_back();
        } else {
            ++i;
        }
    }
}

// Runs one block of up to blockSize frames; zero frames does nothing and leaves the clock
// unchanged. Events are queued on nodes in three passes (live changes, due automation, then ramp
// ends) before any node runs.
void Engine::runBlock(int32_t frames) {
    frames = std::clamp(frames, 0, context_.blockSize);
    if (frames == 0) return;
    // Brings the order, the adjacency lists and the idle flags up to date before they are read.
    order();
    int64_t end = context_.blockStart + frames;
    // Every producer change lands at time 0 of this block.
    for (auto& producer : producers_)
        producer->drain([this](const ValueQueue::Change& c) { takeLive(c); });
    // Automation stays where it is: passing it frees nothing within the block.
    for (; nextAutomation_ < automation_.size() && automation_[nextAutomation_].at < end;
         ++nextAutomation_) {
        const Automation& a = automation_[nextAutomation_];
        // An entry with a bad node id is still consumed.
        if (a.node < 0 || a.node >= nodeCount()) continue;
        // The time is relative to the block, and an entry scheduled before blockStart is delivered
        // at 0.
        int32_t time = static_cast<int32_t>(std::max<int64_t>(a.at - context_.blockStart, 0));
        // A scheduled change cancels any live ramp end on the same pin at or after its own sample.
        dropRampEnd(a.node, a.pin, a.at);
        if (a.ramp)
            node(a.node).queue({InputEvent::Kind::Ramp, time, a.pin, false, viewOf(a.value),
                                a.rampFrom, a.rampEnd});
        else
            node(a.node).queue({InputEvent::Kind::Value, time, a.pin, false, viewOf(a.value)});
    }
    // Live ramps that stop moving within the block.
    for (size_t i = 0; i < rampEnds_.size();) {
        const RampEnd& r = rampEnds_[i];
        if (r.at >= end) {
            ++i;
            continue;
        }
        // Example: with blockStart 512 and end 768, a ramp end at 700 is queued at time 188.
        node(r.node).queue({InputEvent::Kind::Value,
                            static_cast<int32_t>(r.at - context_.blockStart), r.pin, false,
                            r.volts});
        rampEnds_[i] = rampEnds_.back();
        rampEnds_.pop_back();
    }

    for (size_t position = 0; position < order_.size(); ++position) {
        // A sleeping node that nothing reached: running it would change nothing.
        if (idle_[position]) continue;
        const int32_t id = order_[position];
        Node& target = *nodes_[static_cast<size_t>(id)].node;
        for (int32_t input : nodes_[id].inputs) {
            if (input < 0) {
                SummedInput& s = summed_[static_cast<size_t>(~input)];
                // A sum is built only if the target exposes a buffer for that pin.
                if (float* to = target.inputBuffer(s.targetPin)) sum(s, to, frames);
                continue;
            }
            const Connection& c = connections_[input];
            const float* from = node(c.source).outputBuffer(c.sourcePin);
            float* to = target.inputBuffer(c.targetPin);
            // A missing buffer on either side, or one buffer shared by both, means there is
            // nothing to copy.
            if (from && to && from != to)
                std::memcpy(to, from, sizeof(float) * static_cast<size_t>(frames));
        }
        target.runBlock(frames);
        // Each output event is routed along every connection that leaves the event's pin.
        for (const OutputEvent& e : target.outputEvents()) {
            for (int32_t ci : nodes_[id].outputs) {
                const Connection& c = connections_[ci];
                if (c.sourcePin != e.pin) continue;
                if (const int32_t summed = summedOf_[ci]; summed >= 0) {
                    // The sum speaks for its sources when its target runs.
                    SummedInput& s = summed_[static_cast<size_t>(summed)];
                    // A sum collects only status changes, and other events on its connections are
                    // ignored.
                    if (e.kind != OutputEvent::Kind::Status) continue;
                    const int32_t time =
                        nodes_[c.target].position > nodes_[id].position ? e.time : 0;
                    // The change records which member of the sum it came from, as an index into
                    // s.connections.
                    const auto source = static_cast<int32_t>(
                        std::find(s.connections.begin(), s.connections.end(), ci) -
                        s.connections.begin());
                    // Capacity was reserved in sortNodes; beyond it the change is counted as
                    // dropped instead of allocated.
                    if (s.changes.size() < s.changes.capacity())
                        s.changes.push_back({time, source, e.streaming});
                    else
                        ++context_.droppedEvents;
                    continue;
                }
                // An audio output feeding a control input speaks through its samples instead.
                if (c.targetType != PinType::Audio && c.sourceType == PinType::Audio) continue;
                // A node that already ran hears it at the start of its next block.
                int32_t time = nodes_[c.target].position > nodes_[id].position ? e.time : 0;
                InputEvent in;
                // Every output event that is not a status arrives as a Value.
                in.kind = e.kind == OutputEvent::Kind::Status ? InputEvent::Kind::Status
                                                              : InputEvent::Kind::Value;
                in.time = time;
                in.pin = c.targetPin;
                in.streaming = e.streaming;
                in.value = e.value;
                node(c.target).queue(in);
            }
        }
        // Audio outputs feeding controls are converted from this block's samples. The conversion
        // is per sample when the target runs later, and once at time 0 of the target's next block
        // otherwise.
        for (int32_t ci : nodes_[id].outputs) {
            Connection& c = connections_[ci];
            const PinType to = c.targetType;
            if (to == PinType::Audio || !isControl(to)) continue;
            const float* samples = target.outputBuffer(c.sourcePin);
            if (!samples) continue;
            bool later = nodes_[c.target].position > nodes_[id].position;
            sampleToControl(c, to, samples, frames, later);
        }
    }
    // Advances the sample clock, so setValue and live changes now refer to the next block.
    context_.blockStart = end;
}

} // namespace host
