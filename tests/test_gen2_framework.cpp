// The generation 2 framework as the host sees it: entry points, record, dispatcher, pin
// construction and event handling, through the built libraries.
#include <gtest/gtest.h>

#include <cstring>

#include "host/catalog.h"
#include "host/gen2.h"
#include "plugin_paths.h"

using namespace host;

namespace {

enum : int32_t { REPORT_CHANGE = 1000, REPORT_STATUS = 1001, REPORT_PIN = 1002 };

std::vector<HostCall> callsWith(const Gen2Instance& instance, int32_t opcode) {
    std::vector<HostCall> found;
    for (const auto& c : instance.calls())
        if (c.opcode == opcode) found.push_back(c);
    return found;
}

struct Gen2Framework : ::testing::Test {
    SharedStore store;
    EngineContext context;
    std::shared_ptr<Gen2Library> blend = Catalog::shared().gen2(pluginPath("Blend"));
    std::shared_ptr<Gen2Library> fixture = Catalog::shared().gen2(testPluginPath("PinFixture"));

    Gen2Framework() {
        context.store = &store;
        context.blockSize = 64;
    }
};

TEST_F(Gen2Framework, PropertiesAnswerIndexZeroOnly) {
    SEModuleInfo info;
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(blend->getModuleProperties()(1, &info), 0);
    EXPECT_EQ(info.interfaceVersion, 2240);
    intptr_t untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    EXPECT_EQ(info.reserved1, untouched);
    EXPECT_EQ(info.reserved2, untouched);

    EXPECT_EQ(blend->getModuleProperties()(0, &info), 1);
    EXPECT_STREQ(info.name, "ZEMO ZovU");
    EXPECT_STREQ(info.id, "ZEMO ZovU");
    EXPECT_NE(std::strstr(info.about, "ZovU"), nullptr);
    EXPECT_EQ(info.reserved1, untouched);
}

TEST_F(Gen2Framework, MakeModuleCreatesOnlyIndexZeroKindOne) {
    EXPECT_EQ(blend->makeModule()(0, 2, nullptr, nullptr), nullptr);
    EXPECT_EQ(blend->makeModule()(1, 1, nullptr, nullptr), nullptr);
    EXPECT_EQ(blend->makeModule()(-1, 1, nullptr, nullptr), nullptr);

    int hostData = 0;
    SEModuleRecord* record = blend->makeModule()(0, 1, nullptr, &hostData);
    ASSERT_NE(record, nullptr);
    uint32_t words[2];
    std::memcpy(words, record, sizeof words);
    EXPECT_EQ(words[0], 0x5345507Bu);
    EXPECT_EQ(words[1], 1u);
    EXPECT_EQ(record->hostData, &hostData);
    EXPECT_NE(record->object, nullptr);
    EXPECT_NE(record->process, nullptr);
    EXPECT_EQ(record->reserved0, 0);
    for (intptr_t r : record->reserved)
        EXPECT_EQ(r, 0);
    // A null callback: every host call answers 0, open builds no pins, nothing crashes.
    EXPECT_EQ(record->dispatcher(record, REQ_OPEN, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(record->dispatcher(record, REQ_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

TEST_F(Gen2Framework, DispatcherRequests) {
    Gen2Instance instance(blend, context);
    for (int32_t request : {4, 5, 7, 9, 10, 11, 14, 99, -1})
        EXPECT_EQ(instance.dispatch(request, 1, 2, nullptr, 3.0f), 0) << request;
    EXPECT_EQ(instance.dispatch(REQ_AUX_HOOK, 3), 0);
    EXPECT_EQ(instance.dispatch(REQ_AUX_REQUEST, 1, 2), 0);

    // Past the last description: 0, and the caller's record untouched.
    SEPinInfo info;
    std::memset(&info, 0x33, sizeof info);
    SEPinInfo copy = info;
    EXPECT_EQ(instance.dispatch(REQ_GET_PIN_INFO, 5, 0, &info), 0);
    EXPECT_EQ(std::memcmp(&info, &copy, sizeof info), 0);
    EXPECT_EQ(instance.dispatch(REQ_GET_PIN_INFO, -1, 0, &info), 0);

    // The routine-location record is one static record per library, rewritten per request.
    Gen2Instance other(blend, context);
    auto first = reinterpret_cast<SERoutineLocation*>(instance.dispatch(REQ_ROUTINE_LOCATION));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->one, 1);
    EXPECT_EQ(first->sixteen, 16);
    EXPECT_EQ(first->zero, 0);
    void* mine = first->routine;
    auto second = reinterpret_cast<SERoutineLocation*>(other.dispatch(REQ_ROUTINE_LOCATION));
    EXPECT_EQ(first, second);
    EXPECT_NE(second->routine, mine);
    // The routine pointer it points at mirrors the record's process entry.
    instance.open();
    instance.dispatch(REQ_ROUTINE_LOCATION);
    auto* routine = static_cast<SERoutinePointer*>(first->routine);
    EXPECT_EQ(routine->entry, instance.record()->process);
    EXPECT_EQ(routine->zero[0] | routine->zero[1] | routine->zero[2], 0);
}

TEST_F(Gen2Framework, DescriptionsBecomePinsByTheirFlags) {
    Gen2Options options;
    options.extraPins = 2;
    options.recordCalls = true;
    Gen2Instance instance(fixture, context, options);
    // A, Forced (forced object), Out, B, and two repeats of B; "Skipped" takes no index.
    ASSERT_EQ(instance.pinCount(), 6);
    EXPECT_EQ(instance.description().pins[1].name, "Forced");
    EXPECT_EQ(instance.description().pins[3].name, "B");

    instance.open();
    auto pins = callsWith(instance, REPORT_PIN);
    ASSERT_EQ(pins.size(), 6u);
    const int32_t types[] = {DT_AUDIO, DT_FLOAT, DT_AUDIO, DT_AUDIO, DT_AUDIO, DT_AUDIO};
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(pins[i].index, i);
        EXPECT_EQ(pins[i].value, types[i]) << i;
        EXPECT_NE(pins[i].ptr, 0) << i;
    }
    // Unbound audio pins ask for their buffer once, at open.
    auto storage = callsWith(instance, HOST_GET_PIN_STORAGE);
    ASSERT_EQ(storage.size(), 3u);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(storage[i].index, 3 + i);
        EXPECT_EQ(storage[i].result, reinterpret_cast<intptr_t>(instance.inputBuffer(3 + i)));
    }

    // The repeats carry signal through their own storage: out = A + Forced/10 + B + B2 + B3.
    instance.setInitialValue(0, 1.0);
    instance.setInitialValue(3, 2.0);
    instance.setInitialValue(4, 3.0);
    instance.setInitialValue(5, 4.0);
    instance.runBlock(64);
    float expected = 0.1f + 2.5f / 10.0f;
    expected += 0.2f;
    expected += 0.3f;
    expected += 0.4f;
    EXPECT_FLOAT_EQ(instance.outputBuffer(2)[63], expected);
}

TEST_F(Gen2Framework, SurplusPinsWithoutRepeatStayEmpty) {
    // Blend describes no PIN_REPEAT_LAST: extra pins the host might report are not created.
    Gen2Options options;
    options.extraPins = 3;
    Gen2Instance instance(blend, context, options);
    EXPECT_EQ(instance.pinCount(), 5);
}

TEST_F(Gen2Framework, OneChangeReadsOneDuringTheCallAndStaticAfter) {
    Gen2Options options;
    options.recordCalls = true;
    Gen2Instance instance(fixture, context, options);
    instance.runBlock(64); // first block: every input hears STATUS_ONE_CHANGE at time 0
    auto changes = callsWith(instance, REPORT_CHANGE);
    ASSERT_EQ(changes.size(), 3u); // A, Forced, B
    for (const auto& c : changes)
        EXPECT_EQ(c.value, STATUS_ONE_CHANGE);
    auto statuses = callsWith(instance, REPORT_STATUS);
    ASSERT_FALSE(statuses.empty());
    for (const auto& s : statuses)
        EXPECT_EQ(s.value, STATUS_STATIC) << "pin " << s.index;

    instance.clearRecords();
    context.blockStart += 64; // what the engine does between blocks
    instance.queue({InputEvent::Kind::Status, 10, 0, true, 0.0});
    instance.runBlock(64);
    changes = callsWith(instance, REPORT_CHANGE);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].value, STATUS_STREAMING);
    EXPECT_EQ(changes[0].clock, 64 + 10);
    statuses = callsWith(instance, REPORT_STATUS);
    EXPECT_EQ(statuses.back().index, 3); // last report of the block is about B ...
    EXPECT_EQ(statuses[statuses.size() - 2].index, 0);
    EXPECT_EQ(statuses[statuses.size() - 2].value, STATUS_STREAMING); // ... A streams
}

TEST_F(Gen2Framework, EventsReachTheirPinOnly) {
    Gen2Options options;
    options.recordCalls = true;
    Gen2Instance instance(fixture, context, options);
    instance.open();
    instance.clearRecords();
    // A status for a pin that does not exist is dropped; EVT_AUX and unknown types are accepted.
    instance.deliver(SEHostEvent{0, EVT_PIN_STATUS, STATUS_STREAMING, 0, 99});
    instance.deliver(SEHostEvent{0, EVT_PIN_STATUS, STATUS_STREAMING, 0, -1});
    instance.deliver(SEHostEvent{0, EVT_AUX, 1, 2, 0});
    instance.deliver(SEHostEvent{0, 7, 1, 2, 0});
    EXPECT_TRUE(callsWith(instance, REPORT_CHANGE).empty());

    // EVT_CALL runs the function in datum on this instance.
    static void* calledWith = nullptr;
    calledWith = nullptr;
    void (*call)(void*) = [](void* object) { calledWith = object; };
    instance.deliver(SEHostEvent{0, EVT_CALL, 0, 0, reinterpret_cast<intptr_t>(call)});
    EXPECT_EQ(calledWith, instance.record()->object);
}

} // namespace
