// The host layer's generation 3 promises: event lists, sleep, shared memory,
// file resolution, host queries and recorded outputs.
#include <gtest/gtest.h>

#include "gen3_test_util.h"

using namespace gen3test;
using Kind = host::gen3::HostCall::Kind;

namespace {

// Flattens the traces into (kind, pin) pairs in delivery order: a notify entry gives its record's
// a and b, a graphStarted entry gives EV_START with pin -1, and every other trace kind is dropped.
std::vector<std::pair<int32_t, int32_t>> notifyOrder(const Instance& instance) {
    std::vector<std::pair<int32_t, int32_t>> out; // (kind, pin) in delivery order
    for (auto& entry : traces(instance)) {
        if (entry.what() == probe::TR_NOTIFY) out.push_back({entry.record.a, entry.record.b});
        if (entry.what() == probe::TR_STARTED) out.push_back({mp::EV_START, -1});
    }
    return out;
}

// Keeps an instance together with the shared-memory store it was given, so host-side checks can
// read blocks the module used. Members are destroyed in reverse order, so the instance goes before
// the store and the library.
struct ProbeHost {
    explicit ProbeHost(std::filesystem::path base = {}, int32_t blockSize = 64) {
        library = fixture();
        Settings settings = probeSettings(blockSize);
        // A second instance built from settings() reaches this same store, which is how two
        // instances come to share one named block.
        settings.sharedMemory = memory.gen3Provider();
        settings.baseFolder = std::move(base);
        instance = std::make_unique<Instance>(library, probe::CLASS_ID, probePins(), settings);
    }
    std::shared_ptr<Library> library;
    host::SharedStore memory;
    std::unique_ptr<Instance> instance;
};

} // namespace

TEST(Gen3Host, FirstBlockAnnouncesInputsInPinOrderThenStarts) {
    ProbeHost h;
    Instance& instance = *h.instance;
    // Only the second audio input starts streaming, so it alone gets a stream-on, and the float
    // starts at 0.75 instead of zero.
    instance.setInitialStreaming(probe::PIN_AUDIO_IN2, true);
    instance.setInitialValue(probe::PIN_FLOAT, host::gen3::encodeFloat(0.75f));
    ASSERT_TRUE(instance.runBlock());
    auto order = notifyOrder(instance);
    // The MIDI input and static audio inputs hear nothing; EV_START is last.
    std::vector<std::pair<int32_t, int32_t>> expected{{mp::EV_STREAM_ON, probe::PIN_AUDIO_IN2},
                                                      {mp::EV_VALUE, probe::PIN_COMMAND},
                                                      {mp::EV_VALUE, probe::PIN_FLOAT},
                                                      {mp::EV_VALUE, probe::PIN_BOOL},
                                                      {mp::EV_VALUE, probe::PIN_TEXT},
                                                      {mp::EV_VALUE, probe::PIN_BLOB},
                                                      {mp::EV_START, -1}};
    ASSERT_GE(order.size(), expected.size());
    order.resize(expected.size()); // graphStarted re-sends the trace pin's last record
    EXPECT_EQ(order, expected);
    // Field c is the delivery time, 3 or 9 in the sorting test below, so every start-group
    // notification arrives at sample 0.
    for (auto& entry : tracesOf(instance, probe::TR_NOTIFY))
        EXPECT_EQ(entry.record.c, 0);
    // Values travel with their own widths; defaults are zero.
    for (auto& entry : tracesOf(instance, probe::TR_NOTIFY)) {
        const int32_t pin = entry.record.b;
        // Field d is the byte size delivered: 4 for the command and float, 1 for the bool, 0 for
        // the empty text and blob.
        const int32_t size = entry.record.d;
        if (pin == probe::PIN_COMMAND || pin == probe::PIN_FLOAT) {
            EXPECT_EQ(size, 4);
        } else if (pin == probe::PIN_BOOL) {
            EXPECT_EQ(size, 1);
        } else if (pin == probe::PIN_TEXT || pin == probe::PIN_BLOB) {
            EXPECT_EQ(size, 0);
        }
    }
    auto values = tracesOf(instance, probe::TR_VALUE);
    bool sawFloat = false;
    for (auto& v : values)
        if (v.record.a == probe::PIN_FLOAT) {
            sawFloat = true;
            EXPECT_EQ(v.payload, host::gen3::encodeFloat(0.75f));
        }
    EXPECT_TRUE(sawFloat);
}

TEST(Gen3Host, QueuedTimeZeroEventsJoinTheStartGroupBeforeStart) {
    ProbeHost h;
    Instance& instance = *h.instance;
    // Time 0 lands in the start group, so the float is delivered twice before EV_START, first with
    // its default and then with 3.0, while the bool at 12 comes after the start.
    instance.queueValue(0, probe::PIN_FLOAT, host::gen3::encodeFloat(3.0f));
    instance.queueValue(12, probe::PIN_BOOL, host::gen3::encodeBool(true));
    ASSERT_TRUE(instance.runBlock());
    auto order = notifyOrder(instance);
    std::vector<std::pair<int32_t, int32_t>> expected{{mp::EV_VALUE, probe::PIN_COMMAND},
                                                      {mp::EV_VALUE, probe::PIN_FLOAT},
                                                      {mp::EV_VALUE, probe::PIN_FLOAT},
                                                      {mp::EV_VALUE, probe::PIN_BOOL},
                                                      {mp::EV_VALUE, probe::PIN_TEXT},
                                                      {mp::EV_VALUE, probe::PIN_BLOB},
                                                      {mp::EV_START, -1}};
    ASSERT_GE(order.size(), expected.size());
    EXPECT_EQ(std::vector(order.begin(), order.begin() + 7), expected);
    EXPECT_EQ(order.back(), (std::pair<int32_t, int32_t>{mp::EV_VALUE, probe::PIN_BOOL}));
    // The queued value wins over the default.
    auto updates = tracesOf(instance, probe::TR_VALUE);
    // The loop overwrites, so lastFloat keeps the final float delivered.
    std::vector<uint8_t> lastFloat;
    for (auto& v : updates)
        if (v.record.a == probe::PIN_FLOAT) lastFloat = v.payload;
    EXPECT_EQ(lastFloat, host::gen3::encodeFloat(3.0f));
}

TEST(Gen3Host, LaterEventsAreSortedByTimeThenPin) {
    ProbeHost h;
    Instance& instance = *h.instance;
    ASSERT_TRUE(instance.runBlock());
    // Queued out of order; delivery sorts by time, then by pin, so the stream-on, float and text
    // at 3 come before the bool at 9, each with c equal to its time.
    instance.queueValue(9, probe::PIN_BOOL, host::gen3::encodeBool(true));
    instance.queueValue(3, probe::PIN_TEXT, host::gen3::encodeText(u"x"));
    instance.queueValue(3, probe::PIN_FLOAT, host::gen3::encodeFloat(1.0f));
    instance.queueStreaming(3, probe::PIN_AUDIO_IN, true);
    ASSERT_TRUE(instance.runBlock());
    std::vector<std::pair<int32_t, int32_t>> expected{{mp::EV_STREAM_ON, probe::PIN_AUDIO_IN},
                                                      {mp::EV_VALUE, probe::PIN_FLOAT},
                                                      {mp::EV_VALUE, probe::PIN_TEXT},
                                                      {mp::EV_VALUE, probe::PIN_BOOL}};
    EXPECT_EQ(notifyOrder(instance), expected);
    for (auto& entry : tracesOf(instance, probe::TR_NOTIFY))
        EXPECT_EQ(entry.record.c, entry.record.b == probe::PIN_BOOL ? 9 : 3);
}

TEST(Gen3Host, EventsBeyondAShortBlockCarryOver) {
    ProbeHost h;
    Instance& instance = *h.instance;
    ASSERT_TRUE(instance.runBlock());
    // Sample 50 lies past the 32-sample block that follows, so that block delivers nothing and the
    // event stays queued.
    instance.queueValue(50, probe::PIN_FLOAT, host::gen3::encodeFloat(1.0f));
    ASSERT_TRUE(instance.runBlock(32));
    EXPECT_TRUE(tracesOf(instance, probe::TR_NOTIFY).empty());
    EXPECT_EQ(instance.queuedEvents(), 1u);
    // The full block delivers it at 18, which is 50 minus the 32 samples already run.
    ASSERT_TRUE(instance.runBlock());
    auto notes = tracesOf(instance, probe::TR_NOTIFY);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].record.c, 18);
    // Time 64 equals the block length and -1 is negative; runBlock likewise refuses 65 and 0
    // samples, each by throwing host::gen3::Error.
    EXPECT_THROW(instance.queueValue(64, probe::PIN_FLOAT, {}), host::gen3::Error);
    EXPECT_THROW(instance.queueValue(-1, probe::PIN_FLOAT, {}), host::gen3::Error);
    EXPECT_THROW(instance.runBlock(65), host::gen3::Error);
    EXPECT_THROW(instance.runBlock(0), host::gen3::Error);
}

TEST(Gen3Host, HostQueries) {
    ProbeHost h({}, 128);
    Instance& instance = *h.instance;
    instance.queueValue(0, probe::PIN_COMMAND, host::gen3::encodeInt(probe::CMD_HOST_INFO));
    ASSERT_TRUE(instance.runBlock());
    auto info = tracesOf(instance, probe::TR_HOST_INFO);
    ASSERT_EQ(info.size(), 1u);
    // record.a reports the block size from the settings, 128 here rather than the default 64.
    EXPECT_EQ(info[0].record.a, 128);
    EXPECT_EQ(info[0].record.b, 48000);
}

TEST(Gen3Host, SharedMemoryByName) {
    ProbeHost h;
    auto second =
        std::make_unique<Instance>(h.library, probe::CLASS_ID, probePins(), h.instance->settings());
    // Queues a name, a size and the shared-memory command at sample 0, runs one block and returns
    // its shared-memory trace, or an empty record if none was made so the caller's checks fail
    // instead of indexing an empty vector.
    auto ask = [](Instance& instance, const std::u16string& name, float size) {
        instance.queueValue(0, probe::PIN_TEXT, host::gen3::encodeText(name));
        instance.queueValue(0, probe::PIN_FLOAT, host::gen3::encodeFloat(size));
        instance.queueValue(0, probe::PIN_COMMAND, host::gen3::encodeInt(probe::CMD_SHARED));
        EXPECT_TRUE(instance.runBlock());
        auto shared = tracesOf(instance, probe::TR_SHARED);
        EXPECT_EQ(shared.size(), 1u);
        return shared.empty() ? probe::TraceRecord{} : shared[0].record;
    };
    // Created, zero-filled (the probe then adds 1 to element 0).
    auto first = ask(*h.instance, u"Probe-Mem", 16);
    // a is the result, b marks creation by this request and c drops to 0 when no block is handed
    // out; d goes 0, 1000, 2000 as the successful accesses add up.
    EXPECT_EQ(first.a, mp::RESULT_OK);
    EXPECT_EQ(first.b, 1);
    EXPECT_EQ(first.c, 1);
    EXPECT_EQ(first.d, 0);
    // Same block for another instance, not created again; equal or smaller sizes are fine.
    auto again = ask(*second, u"Probe-Mem", 16);
    EXPECT_EQ(again.a, mp::RESULT_OK);
    EXPECT_EQ(again.b, 0);
    EXPECT_EQ(again.d, 1000);
    auto smaller = ask(*second, u"Probe-Mem", 4);
    EXPECT_EQ(smaller.a, mp::RESULT_OK);
    EXPECT_EQ(smaller.b, 0);
    EXPECT_EQ(smaller.d, 2000);
    // A larger later request gets no block.
    auto larger = ask(*h.instance, u"Probe-Mem", 17);
    EXPECT_EQ(larger.a, mp::RESULT_FAILED);
    EXPECT_EQ(larger.b, 0);
    EXPECT_EQ(larger.c, 0);
    // Names are exact.
    auto other = ask(*h.instance, u"probe-mem", 8);
    EXPECT_EQ(other.b, 1);

    const std::vector<float>* found = h.memory.findBlock("Probe-Mem");
    ASSERT_NE(found, nullptr);
    const float* block = found->data();
    // Smaller requests reuse the block, so its length stays the first request's 16.
    const auto elements = static_cast<int32_t>(found->size());
    EXPECT_EQ(elements, 16);
    EXPECT_EQ(block[0], 3.0f);
    for (int i = 1; i < elements; ++i)
        EXPECT_EQ(block[i], 0.0f);
    EXPECT_EQ(h.memory.blockCount(), 2u);
}

TEST(Gen3Host, SharedMemoryWithoutProviderFails) {
    auto library = fixture();
    // Settings without a sharedMemory provider: the request still yields one trace, with a failure
    // result and c at 0.
    Instance instance(library, probe::CLASS_ID, probePins(), probeSettings());
    instance.queueValue(0, probe::PIN_TEXT, host::gen3::encodeText(u"X"));
    instance.queueValue(0, probe::PIN_FLOAT, host::gen3::encodeFloat(4));
    instance.queueValue(0, probe::PIN_COMMAND, host::gen3::encodeInt(probe::CMD_SHARED));
    ASSERT_TRUE(instance.runBlock());
    auto shared = tracesOf(instance, probe::TR_SHARED);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].record.a, mp::RESULT_FAILED);
    EXPECT_EQ(shared[0].record.c, 0);
}

TEST(Gen3Host, ResolveFile) {
    ProbeHost h("/patches/songs");
    Instance& instance = *h.instance;
    // Queues the name, the length limit in characters and the resolve command, then reads the
    // payload back as UTF-16 code units of two bytes each; -99 marks a missing trace.
    auto resolve = [&](const std::u16string& name, float maxChars) {
        instance.queueValue(0, probe::PIN_TEXT, host::gen3::encodeText(name));
        instance.queueValue(0, probe::PIN_FLOAT, host::gen3::encodeFloat(maxChars));
        instance.queueValue(0, probe::PIN_COMMAND, host::gen3::encodeInt(probe::CMD_RESOLVE));
        EXPECT_TRUE(instance.runBlock());
        auto r = tracesOf(instance, probe::TR_RESOLVE);
        EXPECT_EQ(r.size(), 1u);
        if (r.empty()) return std::make_pair(-99, std::u16string());
        std::u16string text(r[0].payload.size() / 2, u' ');
        if (!text.empty()) std::memcpy(text.data(), r[0].payload.data(), text.size() * 2);
        return std::make_pair(r[0].record.a, text);
    };
    // A relative name is joined to the base folder, ".." is collapsed, and an absolute path passes
    // through unchanged.
    EXPECT_EQ(resolve(u"song.x16", 260),
              std::make_pair(0, std::u16string(u"/patches/songs/song.x16")));
    EXPECT_EQ(resolve(u"sub/../a.x16", 260),
              std::make_pair(0, std::u16string(u"/patches/songs/a.x16")));
    EXPECT_EQ(resolve(u"/abs/dir/b.x16", 260),
              std::make_pair(0, std::u16string(u"/abs/dir/b.x16")));
    // Cut to maxChars including the terminator.
    EXPECT_EQ(resolve(u"song.x16", 5), std::make_pair(0, std::u16string(u"/pat")));
    EXPECT_EQ(resolve(u"song.x16", 1), std::make_pair(0, std::u16string()));
    EXPECT_EQ(resolve(u"song.x16", 0).first, mp::RESULT_FAILED);
    // An empty name gives an empty result, not the base folder.
    EXPECT_EQ(resolve(u"", 260), std::make_pair(0, std::u16string()));
    // Non-ASCII names survive the round trip.
    EXPECT_EQ(resolve(u"m\u00fcsik \u266b.x16", 260),
              std::make_pair(0, std::u16string(u"/patches/songs/m\u00fcsik \u266b.x16")));
    // The module's text output carries the last result.
    ASSERT_NE(instance.outputValue(probe::PIN_TEXT_OUT), nullptr);
}

TEST(Gen3Host, RecordsOutputsAndHostReferences) {
    ProbeHost h;
    Instance& instance = *h.instance;
    EXPECT_EQ(instance.hostReferences(), 1); // the processor holds the host interface
    EXPECT_FALSE(instance.isOpen());
    instance.open();
    EXPECT_TRUE(instance.isOpen());
    ASSERT_TRUE(instance.runBlock());
    bool sawStreaming = false;
    for (auto& out : instance.outputEvents())
        if (out.kind == host::gen3::RecordedOutput::Kind::Streaming) {
            sawStreaming = true;
            EXPECT_EQ(out.pin, probe::PIN_AUDIO_OUT);
            EXPECT_EQ(out.time, 0);
            EXPECT_TRUE(out.streaming);
        }
    EXPECT_TRUE(sawStreaming);
    EXPECT_GE(countCalls(instance, Kind::QueryInterface), 1u);
    // Only audio pins have buffers: the command pin's is empty, the audio output's holds one
    // 64-sample block.
    EXPECT_TRUE(instance.audioBuffer(probe::PIN_COMMAND).empty());
    EXPECT_EQ(instance.audioBuffer(probe::PIN_AUDIO_OUT).size(), 64u);
}

TEST(Gen3Host, Utf8RoundTrip) {
    // Mixes one-, two-, three- and four-byte UTF-8 characters, the last a surrogate pair in
    // UTF-16, so both conversions cover every length.
    const std::u16string text = u"a\u00e9\u4e2d\U0001F3B5z";
    EXPECT_EQ(host::gen3::toUtf16(host::gen3::toUtf8(text)), text);
    EXPECT_EQ(host::gen3::toUtf8(u"\U0001F3B5"), "\xF0\x9F\x8E\xB5");
}
