// Helpers shared by the generation 3 tests: loading the fixtures, building probe instances and
// reading the probe's trace records back from the outputs the host recorded.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/catalog.h"
#include "host/gen3.h"
#include "probe.h"

namespace gen3test {

using host::gen3::Instance;
using host::gen3::Library;
using host::gen3::PinSpec;
using host::gen3::Settings;

// Joins the build-time plug-in directory, the name and ".so", so "Gen3Fixture" becomes
// "<dir>/Gen3Fixture.so".
inline std::string fixturePath(const char* name) {
    return std::string(ZEMO_TEST_PLUGIN_DIR) + "/" + name + ".so";
}

// Both fixture loaders go through the shared catalog with a path from fixturePath, so the two
// differ only in the file they name.
inline std::shared_ptr<Library> fixture() {
    return host::Catalog::shared().gen3(fixturePath("Gen3Fixture"));
}
inline std::shared_ptr<Library> legacyFixture() {
    return host::Catalog::shared().gen3(fixturePath("Gen3LegacyFixture"));
}

// Thirteen pin specs, in this order: two audio inputs and an audio output, then typed inputs, then
// typed outputs ending with an int output.
inline std::vector<PinSpec> probePins() {
    return {
        {mp::DIR_IN, mp::DT_AUDIO}, {mp::DIR_IN, mp::DT_AUDIO}, {mp::DIR_OUT, mp::DT_AUDIO},
        {mp::DIR_IN, mp::DT_INT},   {mp::DIR_IN, mp::DT_FLOAT}, {mp::DIR_IN, mp::DT_BOOL},
        {mp::DIR_IN, mp::DT_TEXT},  {mp::DIR_IN, mp::DT_BLOB},  {mp::DIR_IN, mp::DT_MIDI},
        {mp::DIR_OUT, mp::DT_TEXT}, {mp::DIR_OUT, mp::DT_BLOB}, {mp::DIR_OUT, mp::DT_MIDI},
        {mp::DIR_OUT, mp::DT_INT},
    };
}

inline Settings probeSettings(int32_t blockSize = 64) {
    Settings settings;
    settings.sampleRate = 48000.0f;
    settings.blockSize = blockSize;
    // Call recording must be on, or calls(), which countCalls reads, would have nothing to count.
    settings.recordCalls = true;
    return settings;
}

// One trace: time is the event's time, record is the fixed-size header at the start of the event's
// bytes, and payload holds every byte after the header.
struct TraceEntry {
    int32_t time = 0;
    probe::TraceRecord record{};
    std::vector<uint8_t> payload;

    int32_t what() const { return record.what; }
};

// The probe's trace records among the outputs of the last block.
inline std::vector<TraceEntry> traces(const Instance& instance) {
    std::vector<TraceEntry> out;
    // Only value events on PIN_TRACE count, and an event too short to hold a header is skipped
    // without an error.
    for (const auto& event : instance.outputEvents()) {
        if (event.kind != host::gen3::RecordedOutput::Kind::Value || event.pin != probe::PIN_TRACE)
            continue;
        if (event.data.size() < sizeof(probe::TraceRecord)) continue;
        TraceEntry entry;
        entry.time = event.time;
        // memcpy is used rather than a pointer cast because the event's bytes need not be aligned
        // for TraceRecord.
        std::memcpy(&entry.record, event.data.data(), sizeof entry.record);
        entry.payload.assign(event.data.begin() + sizeof(probe::TraceRecord), event.data.end());
        out.push_back(std::move(entry));
    }
    return out;
}

// Keeps the order of traces() and copies each entry whose record.what equals `what`.
inline std::vector<TraceEntry> tracesOf(const Instance& instance, int32_t what) {
    std::vector<TraceEntry> out;
    for (auto& entry : traces(instance))
        if (entry.what() == what) out.push_back(entry);
    return out;
}

// Routine calls of the last block as (routine, start, count) triples.
struct RoutineCall {
    int32_t routine, start, count;
    // The defaulted comparison lets EXPECT_EQ compare whole vectors of calls.
    bool operator==(const RoutineCall&) const = default;
};

inline std::vector<RoutineCall> routineCalls(const Instance& instance) {
    std::vector<RoutineCall> out;
    for (auto& entry : tracesOf(instance, probe::TR_ROUTINE))
        out.push_back({entry.record.a, entry.record.b, entry.record.c});
    return out;
}

// Counts every recorded host call of `kind`, so the instance needs recordCalls set, as
// probeSettings does.
inline size_t countCalls(const Instance& instance, host::gen3::HostCall::Kind kind) {
    size_t n = 0;
    for (auto& call : instance.calls())
        if (call.kind == kind) ++n;
    return n;
}

} // namespace gen3test
