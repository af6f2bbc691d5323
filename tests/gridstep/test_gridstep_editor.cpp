// Gridstep's editor: page views spread over the display and step-control pins, step controls
// packed into page edits, and the round trip through a running sequencer with the values
// relayed as the description binds them (page view to editor pin 1, editor pin 2 to the page
// edit input).
#include <cstring>

#include "gridstep_rig.h"
#include "host/editor.h"

using namespace gridstep_test;
using host::gen3::Editor;
using host::gen3::EditorSend;

namespace {

std::vector<uint8_t> bytesOf(const std::vector<float>& floats) {
    std::vector<uint8_t> out(floats.size() * 4);
    std::memcpy(out.data(), floats.data(), out.size());
    return out;
}

std::vector<float> floatsOf(const std::vector<uint8_t>& bytes) {
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

float floatOf(const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(bytes.size(), 4u);
    float v = 0.0f;
    std::memcpy(&v, bytes.data(), std::min<size_t>(bytes.size(), 4));
    return v;
}

// A page view whose floats are all different and non-zero.
std::vector<float> someView(float base) {
    std::vector<float> view(PAGE_BLOB_FLOATS);
    for (size_t i = 0; i < view.size(); ++i)
        view[i] = base + 0.25f * static_cast<float>(i);
    return view;
}

// (pin, value) of the float pins an editor sent.
std::vector<std::pair<int32_t, float>> floatSends(const std::vector<EditorSend>& sent) {
    std::vector<std::pair<int32_t, float>> out;
    for (const auto& s : sent)
        if (s.pin >= EDITOR_PAGE) out.emplace_back(s.pin, floatOf(s.data));
    return out;
}

} // namespace

// A page view is spread over pins 3-84; unchanged values are not sent again.
TEST(GridstepEditor, PageViewsAreRelayedWhereTheyChanged) {
    Editor editor(gridstepLibrary(), kClassId);
    editor.open();
    EXPECT_TRUE(editor.takeSent().empty());
    const auto view = someView(1.0f);
    editor.deliver(EDITOR_PAGE_VIEW, bytesOf(view));
    auto sent = floatSends(editor.takeSent());
    ASSERT_EQ(sent.size(), 82u);
    for (int32_t i = 0; i < 82; ++i)
        EXPECT_EQ(sent[size_t(i)], std::make_pair(EDITOR_PAGE + i, view[size_t(i)]));
    editor.deliver(EDITOR_PAGE_VIEW, bytesOf(view));
    EXPECT_TRUE(editor.takeSent().empty()); // the same view twice: nothing
    auto changed = view;
    changed[5] = -3.0f;
    changed[40] = 0.0f;
    changed[100] = 7.0f; // beyond float 81: not shown
    editor.deliver(EDITOR_PAGE_VIEW, bytesOf(changed));
    EXPECT_EQ(floatSends(editor.takeSent()),
              (std::vector<std::pair<int32_t, float>>{{EDITOR_PAGE + 5, -3.0f},
                                                      {EDITOR_PAGE + 40, 0.0f}}));
    // Another size is ignored; the page view's relay never sends a page edit.
    editor.deliver(EDITOR_PAGE_VIEW, std::vector<uint8_t>(508, 1));
    EXPECT_TRUE(editor.takeSent().empty());
    EXPECT_EQ(editor.value(EDITOR_PAGE_EDIT), nullptr);
}

// Turning one step control sends one 512-byte page edit: float 1 + j the new value, the other
// step controls as they stand, floats 0 and 65-127 zero. Turning it back sends another.
TEST(GridstepEditor, OneStepControlOneEdit) {
    for (const int32_t j : {0, 15, 16, 40, 63}) {
        Editor editor(gridstepLibrary(), kClassId);
        editor.open();
        editor.deliver(EDITOR_PAGE_VIEW, bytesOf(someView(2.0f))); // controls hold values
        editor.takeSent();
        const int32_t pin = EDITOR_ACC1_1 + j;
        auto expected = std::vector<float>(PAGE_BLOB_FLOATS, 0.0f);
        for (int32_t k = 0; k < 64; ++k)
            expected[size_t(1 + k)] = 2.0f + 0.25f * static_cast<float>(18 + k);
        for (const float value : {0.625f, expected[size_t(1 + j)]}) {
            editor.deliver(pin, host::gen3::encodeFloat(value));
            const auto sent = editor.takeSent();
            ASSERT_EQ(sent.size(), 1u) << "control " << j;
            EXPECT_EQ(sent[0].pin, EDITOR_PAGE_EDIT);
            ASSERT_EQ(sent[0].data.size(), 512u);
            expected[size_t(1 + j)] = value;
            EXPECT_EQ(floatsOf(sent[0].data), expected) << "control " << j;
        }
        // The same value again gives the same edit: not resent.
        editor.deliver(pin, host::gen3::encodeFloat(expected[size_t(1 + j)]));
        EXPECT_TRUE(editor.takeSent().empty());
    }
}

// The values travel as the description binds them, around a running sequencer: a step control
// edit reaches the lanes of the page being played, the next page view carries it back, and
// nothing is sent again. Switching the sequencer off changes only what its off view changes.
TEST(GridstepEditor, RoundTripThroughARunningSequencer) {
    Rig rig;
    rig.fillPattern(0);
    for (int32_t s = 1; s <= 16; ++s) {
        rig.lane(ACC1)[slotOf(0, s)] = 0.05f * static_cast<float>(s);
        rig.lane(RND)[slotOf(0, s)] = 0.5f;
    }
    rig.signal(CLOCK_IN, square(kPeriod));
    Editor editor(gridstepLibrary(), kClassId);
    editor.open();
    std::vector<EditorSend> fromEditor;
    size_t viewsSeen = 0;
    // One block at a time: the processor's page views to editor pin 1 after the block, the
    // editor's page edits to the processor at the start of the next block.
    auto runRelayed = [&](int64_t samples) {
        for (int64_t done = 0; done < samples; done += 64) {
            rig.run(64);
            for (; viewsSeen < rig.views.size(); ++viewsSeen)
                editor.deliver(EDITOR_PAGE_VIEW, rig.views[viewsSeen].data);
            for (auto& s : editor.takeSent()) {
                if (s.pin == EDITOR_PAGE_EDIT) rig.atBytes(rig.clock(), PAGE_EDIT_IN, s.data);
                fromEditor.push_back(std::move(s));
            }
        }
    };
    runRelayed(kDisplayInterval + 64);
    ASSERT_EQ(rig.views.size(), 2u);
    EXPECT_EQ(floatOf(*editor.value(EDITOR_PAGE)), 1.0f);
    for (int32_t s = 1; s <= 16; ++s) {
        EXPECT_EQ(floatOf(*editor.value(EDITOR_ACC1_1 + s - 1)), 0.05f * static_cast<float>(s));
        EXPECT_EQ(floatOf(*editor.value(EDITOR_DUR_1 + s - 1)), 1.0f);
        EXPECT_EQ(floatOf(*editor.value(EDITOR_RND_1 + s - 1)), 0.5f);
    }
    fromEditor.clear();

    // The user turns ACC2 of step 3 and DUR of step 16.
    editor.deliver(EDITOR_ACC2_1 + 2, host::gen3::encodeFloat(0.75f));
    editor.deliver(EDITOR_DUR_1 + 15, host::gen3::encodeFloat(0.25f));
    for (auto& s : editor.takeSent()) {
        rig.atBytes(rig.clock(), PAGE_EDIT_IN, s.data);
        fromEditor.push_back(std::move(s));
    }
    ASSERT_EQ(fromEditor.size(), 2u);
    runRelayed(64);
    EXPECT_EQ(rig.lane(ACC2)[slotOf(0, 3)], 0.75f);
    EXPECT_EQ(rig.lane(DUR)[slotOf(0, 16)], 0.25f);
    EXPECT_EQ(rig.lane(ACC1)[slotOf(0, 5)], 0.25f); // the untouched controls as they were
    EXPECT_EQ(rig.lane(RND)[slotOf(0, 9)], 0.5f);
    fromEditor.clear();
    runRelayed(kDisplayInterval + 64);
    const auto view = rig.lastView();
    EXPECT_EQ(view[34 + 2], 0.75f);
    EXPECT_EQ(view[50 + 15], 0.25f);
    for (const auto& s : fromEditor) // only the lights and the note move
        EXPECT_LE(s.pin, EDITOR_NOTE) << "pin " << s.pin << " sent again";

    // Off: page 1, every light 0.8, note -1; the step controls stay as they are.
    fromEditor.clear();
    rig.at(rig.clock() + 5, RUN_SWITCH, 0);
    runRelayed(64 * 4);
    std::map<int32_t, float> offSends;
    for (const auto& s : fromEditor)
        offSends[s.pin] = floatOf(s.data);
    EXPECT_EQ(offSends.count(EDITOR_PAGE), 0u); // already page 1
    for (int32_t k = 0; k < 16; ++k)
        EXPECT_EQ(offSends.at(EDITOR_LIGHT_1 + k), 0.8f);
    EXPECT_EQ(offSends.at(EDITOR_NOTE), -1.0f);
    EXPECT_EQ(offSends.size(), 17u);
}
