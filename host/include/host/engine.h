// The patch engine: nodes wired through their pins, run block by block in graph order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/node.h"
#include "host/value_queue.h"

namespace host {

struct Connection {
    int32_t source = 0;
    int32_t sourcePin = 0;
    int32_t target = 0;
    int32_t targetPin = 0;
    PinType sourceType = PinType::Unknown;
    PinType targetType = PinType::Unknown;
    // Audio feeding a control input: the last value sent.
    bool hasLast = false;
    bool pendingLate = false;
    double last = 0.0;
    bool hasSample = false; // the last sample looked at, which sends nothing when repeated
    float sample = 0.0f;
};

class Engine {
  public:
    Engine(SharedStore& store, double sampleRate, int32_t blockSize,
           std::filesystem::path baseDir = {});

    EngineContext& context() { return context_; }
    int32_t add(std::unique_ptr<Node> node);
    Node& node(int32_t id) { return *nodes_.at(id).node; }
    template <class T> T& nodeAs(int32_t id) { return dynamic_cast<T&>(node(id)); }
    int32_t nodeCount() const { return static_cast<int32_t>(nodes_.size()); }

    // Throws HostError when the pins do not exist or do not fit, when a control input is already
    // fed, or when the same output already feeds the input. Several audio outputs into one
    // audio input are summed (see SummedInput).
    void connect(int32_t source, int32_t sourcePin, int32_t target, int32_t targetPin);
    // The value an unconnected input holds from the start (volts for audio); once running,
    // from the next block on. Not from another thread while blocks run (see addProducer).
    void setValue(int32_t node, int32_t pin, const Value& value);
    // Automation: the input takes `value` at the given sample clock, exactly.
    void schedule(int32_t node, int32_t pin, const Value& value, int64_t atSample);
    // A ramp on an unconnected audio input: from `startSample` on it streams, moving in a
    // straight line from `fromVolts` to `toVolts`, which it would reach at `endSample`. What
    // it holds from `endSample` on is scheduled on its own (schedule, or a further ramp).
    void scheduleRamp(int32_t node, int32_t pin, double fromVolts, double toVolts,
                      int64_t startSample, int64_t endSample);

    // A queue for one thread that changes values while blocks run; its changes reach their
    // inputs at the start of the next block, the queues drained in the order they were made.
    // A ramp starts there from where its input stands; a later change of the same input, live
    // or automated, takes over from it. Make every queue before the first block. `slotBytes`:
    // the longest text or blob a change carries.
    ValueQueue& addProducer(size_t capacity = 1024, size_t slotBytes = ValueQueue::kTextCapacity);

    // Runs every node for `frames` samples (at most the block size). Once the first block has
    // run, a block allocates nothing and takes no lock in the host's own code.
    void runBlock(int32_t frames);
    void runBlock() { runBlock(context_.blockSize); }
    int64_t sampleClock() const { return context_.blockStart; }
    // Graph order: sources before the nodes they feed; a connection against the order (a
    // feedback loop) delivers one block late.
    const std::vector<int32_t>& order();

  private:
    struct Entry {
        std::unique_ptr<Node> node;
        int32_t position = 0;
        std::vector<int32_t> inputs;  // its fed audio inputs: connections_ index, or ~summed_ index
        std::vector<int32_t> outputs; // connections_ indices it feeds
    };
    // An audio input fed by several audio outputs. Its buffer holds their single-precision sum
    // in connection order; it streams while any source streams, and otherwise hears a single
    // change wherever the static sum steps or the last stream stops.
    struct SummedInput {
        int32_t target = 0;
        int32_t targetPin = 0;
        std::vector<int32_t> connections; // in connection order
        std::vector<bool> streaming;      // per source, as last announced
        struct Change {
            int32_t time;
            int32_t source; // index into `connections`
            bool streaming;
        };
        std::vector<Change> changes; // announced by the sources for the coming run (sized once)
        float last = 0.0f;           // the sum's last sample of the previous block
        bool announced = false;      // the first block announced the input's state
    };
    struct Automation {
        int64_t at = 0;
        int32_t node = 0;
        int32_t pin = 0;
        Value value;
        bool ramp = false;
        double rampFrom = 0.0;
        int64_t rampEnd = 0;
    };

    // Where a live ramp stops moving: its input then holds the target as a single change.
    struct RampEnd {
        int64_t at = 0;
        int32_t node = 0;
        int32_t pin = 0;
        double volts = 0.0;
    };

    void insert(Automation automation); // after those due at the same time
    void takeLive(const ValueQueue::Change& change);
    void dropRampEnd(int32_t node, int32_t pin, int64_t from);
    void sortNodes();
    void sum(SummedInput& input, float* to, int32_t frames);
    void sampleToControl(Connection& c, PinType to, const float* samples, int32_t frames,
                         bool sameBlock);

    EngineContext context_;
    std::vector<Entry> nodes_;
    std::vector<Connection> connections_;
    std::vector<SummedInput> summed_;
    std::vector<int32_t> summedOf_;      // per connection: its SummedInput, or -1
    std::vector<Automation> automation_; // sorted by time
    size_t nextAutomation_ = 0;          // the first not yet due
    std::vector<std::unique_ptr<ValueQueue>> producers_;
    std::vector<RampEnd> rampEnds_; // reserved for every queue's slots: a block never grows it
    std::vector<int32_t> order_;
    // Per position in the order: the idle flag of a node the engine may pass by (nothing but
    // events reaches it: no summed input, no audio output heard by a control), else 0.
    std::vector<uint8_t> idle_;
    bool orderDirty_ = true;
};

} // namespace host
