/*
 * Drives one module instance of generation 2 or 3 block by block. The constructor builds the node
 * and sorts its pins into audio and control lists. Each block() generates audio inputs and control
 * events from the seeded rng_, marks the output buffers with a NaN marker, and runs the node. It
 * can count allocations and times the call. inspect() then checks that input buffers are
 * unchanged, that nothing was written past the block or left unwritten while streaming, and that
 * values are finite. It folds the outputs and events into an FNV digest, so two runs with one seed
 * can be compared.
 */
#include "session.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>

namespace validate {

namespace {

// Extra samples past maxFrames in every buffer; capacity_ is maxFrames + kGuard, and these samples
// catch writes past the block.
constexpr int32_t kGuard = 64;
// A quiet NaN with a payload no arithmetic produces: what is left of it was never written.
constexpr uint32_t kMarkerBits = 0x7FC0DEADu;

// Compares bits, not values, because a NaN compares unequal to everything, itself included.
bool isMarker(float v) {
    return std::bit_cast<uint32_t>(v) == kMarkerBits;
}

// One FNV-1a pass: xor in each byte, then multiply by the 64-bit FNV prime. Passing the previous
// result chains several buffers into one hash.
uint64_t fnv(uint64_t hash, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// known stays false when no number was found; low and high are meaningless then.
struct Range {
    double low = 0.0;
    double high = 0.0;
    bool known = false;
};

// "range 0,255", "a=0,b=1" or "5,-5,5,-5": the smallest and largest value the list allows.
Range rangeOf(const host::PinDescription& pin) {
    // Enum items take precedence; only a pin without them falls back to parsing listText.
    Range r;
    auto items = pin.enumItems();
    if (!items.empty()) {
        r.low = r.high = items.front().value;
        for (const auto& item : items)
            r.low = std::min<double>(r.low, item.value),
            r.high = std::max<double>(r.high, item.value);
        r.known = true;
        return r;
    }
    std::string text = pin.listText;
    // rfind at position 0 is a prefix test, so "range" is stripped only at the very start.
    if (text.rfind("range", 0) == 0) text = text.substr(5);
    std::replace(text.begin(), text.end(), ',', ' ');
    std::istringstream in(text);
    double v;
    // Reading stops at the first token that is not a number. For example, "range 0,255" becomes "
    // 0 255", giving low 0 and high 255. "5,-5,5,-5" gives low -5 and high 5.
    while (in >> v) {
        if (!r.known) r.low = r.high = v;
        r.low = std::min(r.low, v), r.high = std::max(r.high, v), r.known = true;
    }
    return r;
}

std::string pinName(const host::ModuleDescription& d, int32_t pin) {
    // The index is not checked, so pin must be a valid index into d.pins.
    return std::to_string(pin) + " \"" + d.pins[static_cast<size_t>(pin)].name + "\"";
}

} // namespace

uint64_t mixSeed(uint64_t seed, const std::string& a, const std::string& b) {
    // Hashes the seed's bytes, then a, then b. The xor at the boundary makes the split point part
    // of the input: a="ab", b="c" would otherwise hash the same as a="a", b="bc".
    uint64_t h = fnv(1469598103934665603ull, &seed, sizeof seed);
    h = fnv(h, a.data(), a.size());
    return fnv(h ^ 0x9E3779B97F4A7C15ull, b.data(), b.size());
}

std::shared_ptr<host::Gen2Library> gen2Library(const Target& target) {
    // Loads through the shared catalog, then hands the library path to the allocation watcher.
    auto library = host::Catalog::shared().gen2(target.library);
    alloc::watch(target.library);
    return library;
}

std::shared_ptr<host::gen3::Library> gen3Library(const Target& target) {
    auto library = host::Catalog::shared().gen3(target.library);
    alloc::watch(target.library);
    return library;
}

// rng_ is seeded once here; every later random choice comes from it in a fixed order, so one seed
// gives one run.
Session::Session(const Target& target, host::SharedStore& store, const SessionSetup& setup,
                 uint64_t seed)
    : target_(target), spec_(setup), rng_(seed) {
    context_.sampleRate = setup.sampleRate;
    context_.blockSize = setup.maxFrames;
    context_.guardFrames = kGuard;
    context_.byteCapacity = 1 << 20; // the wildest texts and blobs sent are 100000 bytes
    context_.store = &store;
    context_.baseDir = setup.scratch;
    context_.confineFiles = true; // no fuzzed name reaches a file outside the scratch folder
    // Every input and output buffer is treated as capacity_ samples long: the longest block plus
    // the guard zone.
    capacity_ = setup.maxFrames + kGuard;
    // Any generation other than 2 builds a generation 3 node. gen3_ is a non-owning pointer into
    // node_ and stays null for generation 2, which queueControl checks before sending raw bytes.
    if (target.generation == 2) {
        host::Gen2Options options;
        options.maxRun = setup.maxRun;
        node_ = std::make_unique<host::Gen2Instance>(gen2Library(target), context_, options);
    } else {
        auto node = std::make_unique<host::Gen3Node>(
            gen3Library(target), host::Gen3Class{target.classId, target.description, {}}, context_);
        gen3_ = node.get();
        node_ = std::move(node);
    }
    const auto& pins = node_->description().pins;
    // Pins are sorted by index: audio pins into the audio lists, other typed pins into the control
    // lists. Unknown pins go into no list and never receive input.
    for (int32_t i = 0; i < static_cast<int32_t>(pins.size()); ++i) {
        bool in = pins[i].direction == host::Direction::In;
        if (pins[i].type == host::PinType::Audio)
            (in ? audioIn_ : audioOut_).push_back(i);
        else if (pins[i].type != host::PinType::Unknown)
            (in ? controlIn_ : controlOut_).push_back(i);
    }
    for (const auto& p : pins)
        if (p.type == host::PinType::Text && p.filePath) loadsFiles_ = true;
    std::error_code ec;
    // The error_code overloads make a missing or unreadable scratch folder yield no sample files
    // instead of throwing.
    if (!setup.scratch.empty())
        for (const auto& entry : std::filesystem::directory_iterator(setup.scratch, ec))
            if (entry.is_regular_file(ec)) sampleFiles_.push_back(entry.path().filename().string());
    std::sort(sampleFiles_.begin(), sampleFiles_.end()); // the same choices in every process
    // These per-pin arrays are sized by all pins and indexed by pin number, though only audio
    // inputs use them.
    inStreaming_.assign(pins.size(), false);
    inLevel_.assign(pins.size(), 0.0f);
    inShape_.assign(pins.size(), 0);
    inPhase_.assign(pins.size(), 0.0);
    snapshot_.resize(pins.size());
}

Session::~Session() = default;

std::string Session::where(int32_t pin, int32_t sample) const {
    // stats_.blocks is incremented only after inspect, so this names the current block counting
    // from 0.
    return "block " + std::to_string(stats_.blocks) + ", pin " + pinName(description(), pin) +
           ", sample " + std::to_string(sample);
}

float Session::signal(int32_t pin, int32_t k) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // The Subnormal, Noise and Wild stimuli ignore the pin's shape; every other stimulus uses the
    // shape picked in fillInput.
    switch (spec_.stimulus) {
    case Stimulus::Subnormal: {
        // Multiples of denorm_min from 1 to 4096 stay far below the smallest normal float, so
        // every sample is subnormal, with a random sign.
        float v = std::numeric_limits<float>::denorm_min() * static_cast<float>(1 + rng_() % 4096);
        return rng_() & 1 ? v : -v;
    }
    case Stimulus::Noise:
        return unit(rng_);
    case Stimulus::Wild: {
        static const float wild[] = {1e30f,
                                     -1e30f,
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::max(),
                                     -1e6f,
                                     1e6f,
                                     1e-42f,
                                     0.0f};
        // Three samples in four come from the table; the rest are uniform in plus or minus 1000.
        if (rng_() % 4) return wild[rng_() % std::size(wild)];
        return unit(rng_) * 1000.0f;
    }
    default:
        break;
    }
    // The phase persists per pin across blocks, while k restarts at 0 each block.
    double& phase = inPhase_[static_cast<size_t>(pin)];
    switch (inShape_[static_cast<size_t>(pin)]) {
    case 0:
        return unit(rng_); // noise
    case 1:                // steps
        if (rng_() % 97 == 0) inLevel_[static_cast<size_t>(pin)] = unit(rng_);
        return inLevel_[static_cast<size_t>(pin)];
    case 2: { // sweep, up to a third of the sample rate
        // The step grows with k, and the phase is squared before wrapping, so the pitch keeps
        // rising.
        phase += 1e-6 * (k + 1);
        return static_cast<float>(std::sin(std::fmod(phase * phase, 6.283185307179586) * 40.0));
    }
    default:
        return 0.0f; // silence
    }
}

// Walks all capacity_ samples and applies each event when k reaches its time. Within the block, a
// streaming pin gets signal(). Other samples, and every sample past the block, get the held level.
// The result is then snapshotted for inspect.
void Session::fillInput(int32_t pin, int32_t frames, std::vector<AudioEvent>& events) {
    float* buffer = node_->inputBuffer(pin);
    // The loop only advances when an event's time equals k, so events must be ascending with times
    // in 0..capacity_-1.
    std::sort(events.begin(), events.end(),
              [](const auto& a, const auto& b) { return a.time < b.time; });
    size_t e = 0;
    auto p = static_cast<size_t>(pin);
    for (int32_t k = 0; k < capacity_; ++k) {
        for (; e < events.size() && events[e].time == k; ++e) {
            inStreaming_[p] = events[e].streaming;
            inLevel_[p] = events[e].level;
            // A new shape from 0..3 is drawn only when an event turns streaming on; 3 falls to the
            // silence case.
            if (events[e].streaming) inShape_[p] = static_cast<int32_t>(rng_() % 4);
        }
        // Past the block the buffer holds what the next samples would, so reads there are harmless
        // but a write is seen.
        buffer[k] = inStreaming_[p] && k < frames ? signal(pin, k) : inLevel_[p];
    }
    // Copies the full buffer, guard zone included, so that inspect can compare every sample bit
    // for bit.
    snapshot_[p].assign(buffer, buffer + capacity_);
}

// Picks a value for one control pin from its type, range and the stimulus, then queues it at time.
// It sets special for text, blob and MIDI pins, so allocations in that block are tolerated. A wild
// Bool and one wild text case on generation 3 skip node_->queue and send raw bytes straight to the
// instance.
void Session::queueControl(int32_t pin, int32_t time, bool& special) {
    const host::PinDescription& d = description().pins[static_cast<size_t>(pin)];
    Range range = rangeOf(d);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    host::InputEvent event{host::InputEvent::Kind::Value, time, pin, false, 0.0};
    host::Value value = 0.0; // the event's bytes live here until the node has copied them
    const bool wild = spec_.stimulus == Stimulus::Wild;
    auto bytes = [&](size_t n) {
        std::vector<uint8_t> b(n);
        for (auto& x : b)
            x = static_cast<uint8_t>(rng_());
        return b;
    };
    switch (d.type) {
    case host::PinType::Enum:
    case host::PinType::Int:
        if (wild) {
            static const double values[] = {-32769.0,     -32768.0,      -1.0, 32767.0, 65536.0,
                                            2147483647.0, -2147483648.0, 1e12, 256.0,   1000.0};
            // A third of the time, when the range is known, high + 1 is added to push the value
            // above the top as well.
            value = values[rng_() % std::size(values)] +
                    (range.known && rng_() % 3 == 0 ? range.high + 1 : 0.0);
        } else if (!d.enumItems().empty()) {
            auto items = d.enumItems();
            value = static_cast<double>(items[rng_() % items.size()].value);
        } else if (range.known) {
            // For low 0 and high 255, the factor is just under 256, and floor gives 0..255
            // inclusive. The 1e-9 keeps rounding from ever producing 256.
            value = std::floor(range.low + unit(rng_) * (range.high - range.low + 1.0 - 1e-9));
        } else {
            // Without a range, the value is the default plus or minus 5, rounded.
            value = std::round(d.defaultNumber() + unit(rng_) * 10.0 - 5.0);
        }
        break;
    case host::PinType::Float:
        if (wild) {
            static const double values[] = {1e30,
                                            -1e30,
                                            std::numeric_limits<double>::infinity(),
                                            -std::numeric_limits<double>::infinity(),
                                            std::numeric_limits<double>::quiet_NaN(),
                                            3.4e38,
                                            -3.4e38,
                                            1e-42,
                                            1e6,
                                            -1e6};
            value = values[rng_() % std::size(values)];
        } else if (range.known) {
            value = range.low + unit(rng_) * (range.high - range.low);
        } else {
            value = unit(rng_) * 20.0 - 10.0; // volts
        }
        break;
    case host::PinType::Bool:
        if (wild && gen3_) {
            // A boolean carried in a word, as some hosts send it.
            const uint8_t word[] = {static_cast<uint8_t>(rng_() | 2), 0, 0, 0};
            gen3_->instance().queueEvent(time, mp::EV_VALUE, pin, word);
            return;
        }
        value = static_cast<double>(rng_() & 1);
        break;
    case host::PinType::Text: {
        special = true;
        bool file = d.filePath;
        // The scratch folder's sample files of the pin's file type: complete, short, foreign.
        std::vector<std::string> samples;
        // For a file pin, listText is used as the file extension to match against the scratch
        // folder's files.
        if (file && !d.listText.empty())
            for (const auto& name : sampleFiles_)
                if (std::filesystem::path(name).extension() == "." + d.listText)
                    samples.push_back(name);
        if (file && !samples.empty() && rng_() % 2) {
            const std::string& name = samples[rng_() % samples.size()];
            // By name beside the patch, or (wild) by a path that climbs out and back in.
            value = !wild        ? name
                    : rng_() % 2 ? (spec_.scratch / name).string()
                                 : "../" + spec_.scratch.filename().string() + "/" + name;
            break;
        }
        if (!wild) {
            if (file)
                value = d.defaultText; // no other file loads in range
            else {
                // Zero to eleven random lowercase letters.
                std::string text(rng_() % 12, 'a');
                for (char& c : text)
                    c = static_cast<char>('a' + rng_() % 26);
                value = text;
            }
            break;
        }
        // Seven cases: case 5 sends raw bytes only on generation 3 and otherwise falls through to
        // random text.
        switch (rng_() % 7) {
        case 0:
            value = std::string();
            break;
        case 1:
            value = std::string(100000, 'x');
            break;
        case 2:
            value = std::string("/");
            break;
        case 3:
            value = (spec_.scratch / "missing" / "nothing.zemow").string();
            break;
        case 4:
            value = (spec_.scratch / "tiny.bin").string();
            break;
        case 5:
            if (gen3_) { // an odd number of bytes and unpaired surrogates
                gen3_->instance().queueEvent(time, mp::EV_VALUE, pin,
                                             bytes(1 + 2 * (rng_() % 200)));
                return;
            }
            [[fallthrough]];
        default: {
            std::string text(rng_() % 600, ' ');
            for (char& c : text)
                c = static_cast<char>(1 + rng_() % 255);
            value = text;
        }
        }
        break;
    }
    case host::PinType::Blob: {
        special = true;
        static const size_t sizes[] = {0, 1, 3, 7, 8, 9, 64, 255, 4096, 100000};
        // In range, a blob is 0..64 random bytes.
        value = bytes(wild ? sizes[rng_() % std::size(sizes)] : rng_() % 65);
        break;
    }
    case host::PinType::Midi: {
        special = true;
        std::vector<uint8_t> message;
        if (wild) {
            message = bytes(rng_() % 301);
        } else {
            static const uint8_t statuses[] = {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
            // A channel message with a random channel. Program change (0xC0) and channel pressure
            // (0xD0) take one data byte, and the others take two.
            uint8_t status =
                statuses[rng_() % std::size(statuses)] | static_cast<uint8_t>(rng_() % 16);
            message = {status, static_cast<uint8_t>(rng_() % 128)};
            if ((status & 0xF0) != 0xC0 && (status & 0xF0) != 0xD0)
                message.push_back(static_cast<uint8_t>(rng_() % 128));
        }
        value = message;
        break;
    }
    // Any other pin type gets no event, and special is left unchanged.
    default:
        return;
    }
    // The view points into value, which is why value must stay alive until queue has copied it.
    event.value = host::viewOf(value);
    node_->queue(event);
}

void Session::blocks(int32_t count, bool randomSizes) {
    for (int32_t b = 0; b < count; ++b) {
        int32_t frames = spec_.maxFrames;
        // Half the blocks are a single sample, and the rest are uniform in 1..maxFrames.
        if (randomSizes)
            frames =
                rng_() % 2
                    ? 1
                    : 1 + static_cast<int32_t>(rng_() % static_cast<uint64_t>(spec_.maxFrames));
        block(frames);
    }
}

void Session::block(int32_t frames) {
    // Out-of-range requests are clamped to 1..maxFrames rather than rejected.
    frames = std::clamp(frames, 1, spec_.maxFrames);
    const auto& pins = description().pins;
    const bool steady = spec_.stimulus == Stimulus::Noise || spec_.stimulus == Stimulus::Subnormal;
    // Density is redrawn every 16 blocks, with a one-in-three chance of dense.
    if (stats_.blocks % 16 == 0) dense_ = rng_() % 3 == 0;
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);

    bool special = first_; // the first block announces every control, texts included
    for (int32_t pin : audioIn_) {
        std::vector<AudioEvent> events;
        if (first_) {
            // In the first block, each audio input gets a status at time 0. Steady stimuli always
            // stream, and the others stream three times in four.
            bool streaming = steady || rng_() % 4 != 0;
            events.push_back({0, streaming, spec_.stimulus == Stimulus::Wild ? 1e30f : unit(rng_)});
        } else if (!steady) {
            // Dense gives 0..3 events. Otherwise the comparison turns into one event with
            // probability 1/20.
            int32_t n = dense_ ? static_cast<int32_t>(rng_() % 4) : rng_() % 20 == 0;
            for (int32_t i = 0; i < n; ++i) {
                int32_t t = static_cast<int32_t>(rng_() % static_cast<uint64_t>(frames));
                float level = spec_.stimulus == Stimulus::Wild && rng_() % 2 ? 1e30f : unit(rng_);
                events.push_back({t, rng_() % 2 == 0, level});
            }
        }
        std::sort(events.begin(), events.end(),
                  [](const auto& a, const auto& b) { return a.time < b.time; });
        // One status per pin and time: the host keeps the last.
        for (size_t i = 0; i + 1 < events.size();)
            if (events[i].time == events[i + 1].time)
                events.erase(events.begin() + static_cast<long>(i));
            else
                ++i;
        fillInput(pin, frames, events);
        // The same events that shaped the buffer are queued as status events, so the data and the
        // announced state agree.
        for (const auto& e : events)
            node_->queue({host::InputEvent::Kind::Status, e.time, pin, e.streaming, 0.0});
    }
    // Steady stimuli send no control events, not even in the first block.
    if (!steady) {
        for (int32_t pin : controlIn_) {
            if (first_) {
                queueControl(pin, 0, special);
                continue;
            }
            const host::PinType type = pins[static_cast<size_t>(pin)].type;
            bool numeric = type != host::PinType::Text && type != host::PinType::Blob &&
                           type != host::PinType::Midi;
            if (spec_.stimulus == Stimulus::Numeric && !numeric) continue;
            // Dense gives 0..2 events per pin; otherwise one event with probability 1/25.
            int32_t n = dense_ ? static_cast<int32_t>(rng_() % 3) : rng_() % 25 == 0;
            // A module that reads files by name may load one at any control change.
            if (n > 0 && loadsFiles_) special = true;
            for (int32_t i = 0; i < n; ++i)
                queueControl(pin, static_cast<int32_t>(rng_() % static_cast<uint64_t>(frames)),
                             special);
        }
    }

    // Records each output's streaming state from before the call; inspect starts from it.
    std::vector<bool> wasStreaming(pins.size(), false);
    for (int32_t pin : audioOut_) {
        float* out = const_cast<float*>(node_->outputBuffer(pin)); // host-owned, not const
        wasStreaming[static_cast<size_t>(pin)] = node_->outputStreaming(pin);
        // On the first block, or when the output was streaming, the whole buffer is marked.
        // Otherwise only the guard zone is marked, and the in-block samples keep their earlier
        // contents.
        int32_t from = first_ || wasStreaming[static_cast<size_t>(pin)] ? 0 : frames;
        std::fill(out + from, out + capacity_, std::bit_cast<float>(kMarkerBits));
    }

    // The first take() result is dropped, so only counts from the armed call are kept.
    if (spec_.countAllocations) alloc::take(), alloc::arm(true);
    auto start = std::chrono::steady_clock::now();
    node_->runBlock(frames);
    auto stop = std::chrono::steady_clock::now();
    if (spec_.countAllocations) {
        alloc::arm(false);
        alloc::Counts counts = alloc::take();
        if (counts.allocations || counts.frees) {
            // Allocations fail the run only when the block carried no text, blob, MIDI or
            // file-name change; otherwise they are just tallied.
            if (!special)
                throw Failure(std::to_string(counts.allocations) + " allocations and " +
                              std::to_string(counts.frees) + " frees in a process call (block " +
                              std::to_string(stats_.blocks) + ", only audio and numeric events)");
            stats_.reportedAllocations += counts.allocations + counts.frees;
        }
    }
    // Only runBlock is timed; the allocation bookkeeping falls outside the measurement.
    stats_.processSeconds += std::chrono::duration<double>(stop - start).count();
    stats_.samples += frames;
    inspect(frames, wasStreaming);
    // blockStart and the block count advance only after inspect, so failure messages name the
    // block that was just run.
    context_.blockStart += frames;
    first_ = false;
    ++stats_.blocks;
}

void Session::inspect(int32_t frames, const std::vector<bool>& wasStreaming) {
    for (int32_t pin : audioIn_) {
        const float* buffer = node_->inputBuffer(pin);
        const auto& before = snapshot_[static_cast<size_t>(pin)];
        // Compares bits over the whole capacity, so NaN inputs from the wild stimulus match their
        // snapshot.
        for (int32_t k = 0; k < capacity_; ++k)
            if (std::bit_cast<uint32_t>(buffer[k]) !=
                std::bit_cast<uint32_t>(before[static_cast<size_t>(k)]))
                throw Failure("changed its input buffer: " + where(pin, k));
    }
    const auto& events = node_->outputEvents();
    for (int32_t pin : audioOut_) {
        const float* out = node_->outputBuffer(pin);
        // Every sample past the block must still hold the marker, guard zone included.
        for (int32_t k = frames; k < capacity_; ++k)
            if (!isMarker(out[k]))
                throw Failure("wrote past the end of the block: " + where(pin, k) + " of a " +
                              std::to_string(frames) + "-sample block");
        bool streaming = wasStreaming[static_cast<size_t>(pin)];
        size_t e = 0;
        std::vector<const host::OutputEvent*> mine;
        for (const auto& ev : events)
            if (ev.pin == pin && ev.kind == host::OutputEvent::Kind::Status) mine.push_back(&ev);
        // stable_sort keeps the host's order among equal times, so the last status at a given time
        // wins below.
        std::stable_sort(mine.begin(), mine.end(),
                         [](auto* a, auto* b) { return a->time < b->time; });
        for (int32_t k = 0; k < frames; ++k) {
            // A status takes effect from its own time, so it applies before sample k is judged.
            for (; e < mine.size() && mine[e]->time <= k; ++e)
                streaming = mine[e]->streaming;
            float v = out[k];
            if (isMarker(v)) {
                // A marker is allowed only while the output is not streaming.
                if (streaming) throw Failure("left a streaming output unwritten: " + where(pin, k));
                continue;
            }
            if (spec_.checkFinite && !std::isfinite(v))
                throw Failure(std::string(std::isnan(v) ? "NaN" : "infinity") +
                              " in the output: " + where(pin, k));
            // Subnormal outputs are counted, not treated as failures.
            if (std::fpclassify(v) == FP_SUBNORMAL) ++stats_.subnormals;
        }
        // Only in-block samples enter the digest, so the guard markers do not, though any in-block
        // marker does.
        stats_.digest = fnv(stats_.digest, out, sizeof(float) * static_cast<size_t>(frames));
    }
    // Every output event, for any pin, is hashed in the host's order. Status events add their
    // streaming flag; value events add their payload by kind.
    for (const auto& ev : events) {
        stats_.digest = fnv(stats_.digest, &ev.time, sizeof ev.time);
        stats_.digest = fnv(stats_.digest, &ev.pin, sizeof ev.pin);
        if (ev.kind != host::OutputEvent::Kind::Value) {
            stats_.digest = fnv(stats_.digest, &ev.streaming, sizeof ev.streaming);
            continue;
        }
        if (ev.value.kind == host::EventValue::Kind::Number) {
            const double d = ev.value.number;
            if (spec_.checkFinite && !std::isfinite(d))
                throw Failure("non-finite value " + std::to_string(d) +
                              " sent: " + where(ev.pin, ev.time));
            stats_.digest = fnv(stats_.digest, &d, sizeof d);
        } else if (ev.value.kind == host::EventValue::Kind::Text) {
            // A path the host resolved into the scratch folder counts from that folder, so that
            // two processes, each with its own folder, compare equal.
            std::string text(ev.value.view());
            const std::string folder = spec_.scratch.string();
            // Each occurrence of the folder is replaced by "~". For a folder F, "F/x.wav" becomes
            // "~/x.wav". An empty folder is skipped, because finding an empty string would match
            // at every position.
            for (size_t at = folder.empty() ? std::string::npos : text.find(folder);
                 at != std::string::npos; at = text.find(folder, at + 1))
                text.replace(at, folder.size(), "~");
            stats_.digest = fnv(stats_.digest, text.data(), text.size());
        } else {
            // Any other kind is hashed as raw bytes.
            stats_.digest = fnv(stats_.digest, ev.value.data, ev.value.size);
        }
    }
}

} // namespace validate
