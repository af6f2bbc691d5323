// Several connections into one audio input: the single-precision sum in connection order, and
// one status for the input however many sources announce.
#include <gtest/gtest.h>

#include "host/engine.h"
#include "host/sources.h"

using namespace host;

namespace {

constexpr int32_t kBlock = 64;

// An audio input that keeps what it hears: its samples and its status events (absolute times).
class Listener : public SourceNode {
  public:
    explicit Listener(EngineContext& context) : SourceNode(context) {
        description_.pins.push_back(sourcePin("In", Direction::In, PinType::Audio));
        buffer_.assign(static_cast<size_t>(context.blockSize), 0.0f);
    }
    float* inputBuffer(int32_t pin) override { return pin == 0 ? buffer_.data() : nullptr; }
    const float* outputBuffer(int32_t) const override { return nullptr; }
    bool outputStreaming(int32_t) const override { return false; }
    void queue(const InputEvent& e) override {
        if (e.kind == InputEvent::Kind::Status)
            statuses.emplace_back(context_.blockStart + e.time, e.streaming);
    }
    void runBlock(int32_t frames) override {
        samples.insert(samples.end(), buffer_.begin(), buffer_.begin() + frames);
    }

    std::vector<float> samples;
    std::vector<std::pair<int64_t, bool>> statuses;

  private:
    std::vector<float> buffer_;
};

struct Rig {
    SharedStore store;
    Engine engine{store, 48000.0, kBlock};
    Listener* listener = nullptr;
    int32_t target = 0;

    Rig() {
        auto node = std::make_unique<Listener>(engine.context());
        listener = node.get();
        target = engine.add(std::move(node));
    }
    int32_t constant(double volts) {
        return engine.add(std::make_unique<ConstantSource>(engine.context(), volts));
    }
    void run(int blocks) {
        for (int b = 0; b < blocks; ++b)
            engine.runBlock();
    }
};

} // namespace

TEST(SummedInput, HoldsTheSinglePrecisionSumInConnectionOrder) {
    Rig rig;
    // 0.1 + 0.2 + 0.3 differs from 0.3 + 0.2 + 0.1 in single precision: the order shows.
    const int32_t a = rig.constant(1.0), b = rig.constant(2.0), c = rig.constant(3.0);
    auto ramp = std::make_unique<FunctionSource>(
        rig.engine.context(),
        [](int64_t clock, float* out, int32_t n) {
            for (int32_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(clock + i) * 1e-4f;
        },
        true);
    const int32_t r = rig.engine.add(std::move(ramp));
    rig.engine.connect(c, 1, rig.target, 0);
    rig.engine.connect(b, 1, rig.target, 0);
    rig.engine.connect(r, 0, rig.target, 0);
    rig.engine.connect(a, 1, rig.target, 0);
    EXPECT_THROW(rig.engine.connect(a, 1, rig.target, 0), HostError); // the same wire twice
    rig.run(3);
    for (int32_t i = 0; i < 3 * kBlock; ++i) {
        float expected = 0.3f;
        expected += 0.2f;
        expected += static_cast<float>(i) * 1e-4f;
        expected += 0.1f;
        ASSERT_EQ(rig.listener->samples[static_cast<size_t>(i)], expected) << i;
    }
}

TEST(SummedInput, StreamsWhileAnySourceStreamsElseAnnouncesSteps) {
    Rig rig;
    // Volts whose tenths are exact in binary, so that equal sums are equal.
    const int32_t a = rig.constant(2.5), b = rig.constant(-2.5);
    auto wave = std::make_unique<FunctionSource>(
        rig.engine.context(), [](int64_t, float* out, int32_t n) { std::fill(out, out + n, 0.0f); },
        false);
    FunctionSource& stream = *wave;
    const int32_t w = rig.engine.add(std::move(wave));
    rig.engine.connect(a, 1, rig.target, 0);
    rig.engine.connect(b, 1, rig.target, 0);
    rig.engine.connect(w, 0, rig.target, 0);
    rig.engine.schedule(a, 0, 5.0, 100);  // the sum steps: one change
    rig.engine.schedule(b, 0, -5.0, 150); // both step at 150 and the sum stays: no change
    rig.engine.schedule(a, 0, 7.5, 150);
    rig.engine.schedule(a, 0, 10.0, 200); // two sources step together: one change
    rig.engine.schedule(b, 0, -10.0, 200);
    stream.setStreaming(true, 300); // from here the input streams
    rig.engine.schedule(a, 0, 5.0, 350);
    stream.setStreaming(false, 400); // the last stream stops
    rig.engine.schedule(b, 0, -2.5, 450);
    rig.run(8);
    const std::vector<std::pair<int64_t, bool>> expected = {
        {0, false}, {100, false}, {200, false}, {300, true}, {400, false}, {450, false}};
    EXPECT_EQ(rig.listener->statuses, expected);
    EXPECT_EQ(rig.listener->samples[99], 0.0f);
    EXPECT_EQ(rig.listener->samples[100], 0.25f);
    EXPECT_EQ(rig.listener->samples[150], 0.25f);
    EXPECT_EQ(rig.listener->samples[200], 0.0f);
    EXPECT_EQ(rig.listener->samples[460], 0.25f);
}
