// Pathkeep through the loaded library and a host whose file resolution is known: the
// processor hands on full paths, the editor propagates its name and mirrors its two slots,
// sending only what changes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gen3_rig.h"
#include "host/editor.h"
#include "host/gen3.h"
#include "pathkeep/pins.h"

using namespace pathkeep;
using host::gen3::Editor;
using host::gen3::EditorSend;
using host::gen3::encodeText;
using host::gen3::Instance;
using host::gen3::Library;

namespace {

constexpr char16_t kClassId[] = u"ZEMO Full Path Memory-x16";
const std::filesystem::path kBase = "/patches/songs";

std::shared_ptr<Library> library() {
    return gen3rig::library("Pathkeep");
}

std::u16string textOf(const std::vector<uint8_t>& bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return text;
}

// The values an editor sent, as (pin, text) pairs in order.
std::vector<std::pair<int32_t, std::u16string>> texts(const std::vector<EditorSend>& sent) {
    std::vector<std::pair<int32_t, std::u16string>> out;
    for (const auto& s : sent)
        out.emplace_back(s.pin, textOf(s.data));
    return out;
}

struct Processor {
    Processor() {
        host::gen3::Settings settings;
        settings.blockSize = 32;
        settings.baseFolder = kBase;
        settings.recordCalls = true;
        instance = std::make_unique<Instance>(
            library(), kClassId,
            std::vector<host::gen3::PinSpec>{{mp::DIR_IN, mp::DT_TEXT}, {mp::DIR_OUT, mp::DT_TEXT}},
            settings);
    }
    // The Full Path texts sent during one block.
    std::vector<std::u16string> block() {
        instance->runBlock();
        std::vector<std::u16string> out;
        for (const auto& e : instance->outputEvents())
            if (e.pin == kFullPath && e.kind == host::gen3::RecordedOutput::Kind::Value)
                out.push_back(textOf(e.data.copy()));
        return out;
    }
    size_t resolves() const {
        size_t n = 0;
        for (const auto& c : instance->calls())
            n += c.kind == host::gen3::HostCall::Kind::ResolveFile;
        return n;
    }
    std::unique_ptr<Instance> instance;
};

Editor makeEditor() {
    host::gen3::EditorSettings settings;
    settings.baseFolder = kBase;
    return Editor(library(), kClassId, settings);
}

} // namespace

TEST(PathkeepProcessor, HandsOnTheFullPath) {
    Processor p;
    p.instance->setInitialValue(kFileName, encodeText(u"a.x16"));
    // Graph start sends the empty initial value, then the resolved name.
    EXPECT_EQ(p.block(), (std::vector<std::u16string>{u"", u"/patches/songs/a.x16"}));
    p.instance->queueValue(5, kFileName, encodeText(u"a.x16"));
    EXPECT_TRUE(p.block().empty()); // unchanged: resolved again, not resent
    EXPECT_EQ(p.resolves(), 2u);
    p.instance->queueValue(0, kFileName, encodeText(u"/abs/b.x16"));
    EXPECT_EQ(p.block(), (std::vector<std::u16string>{u"/abs/b.x16"}));
    p.instance->queueValue(0, kFileName, encodeText(u"../c.x16"));
    EXPECT_EQ(p.block(), (std::vector<std::u16string>{u"/patches/c.x16"}));
    // An empty name is resolved like any other; the host's answer (empty) is passed on.
    p.instance->queueValue(0, kFileName, encodeText(u""));
    EXPECT_EQ(p.block(), (std::vector<std::u16string>{u""}));
    EXPECT_EQ(p.resolves(), 5u);
    // A name longer than the 260 characters the module gives the host is cut to 259.
    const std::u16string longName(400, u'n');
    p.instance->queueValue(0, kFileName, encodeText(longName));
    const auto sent = p.block();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 259u);
    EXPECT_EQ(sent[0].substr(0, 16), u"/patches/songs/n");
}

// Opening propagates the stored name: Name Copy, Name Input and Path follow it.
TEST(PathkeepEditor, OpenPropagatesTheStoredName) {
    Editor fresh = makeEditor();
    fresh.open();
    EXPECT_TRUE(fresh.takeSent().empty()); // empty name, empty path: nothing changes

    Editor editor = makeEditor();
    editor.set(kName, encodeText(u"song.x16")); // the value stored with the patch
    editor.open();
    EXPECT_EQ(texts(editor.takeSent()), (std::vector<std::pair<int32_t, std::u16string>>{
                                            {kNameCopy, u"song.x16"},
                                            {kNameInput, u"song.x16"},
                                            {kPath, u"/patches/songs/song.x16"}}));
}

TEST(PathkeepEditor, NameInputBecomesTheName) {
    Editor editor = makeEditor();
    editor.open();
    editor.deliver(kNameInput, encodeText(u"b.x16"));
    EXPECT_EQ(texts(editor.takeSent()),
              (std::vector<std::pair<int32_t, std::u16string>>{
                  {kName, u"b.x16"}, {kNameCopy, u"b.x16"}, {kPath, u"/patches/songs/b.x16"}}));
    EXPECT_EQ(textOf(*editor.value(kPath)), u"/patches/songs/b.x16");
    // The same name again, on either pin, sends nothing.
    editor.deliver(kNameInput, encodeText(u"b.x16"));
    editor.deliver(kName, encodeText(u"b.x16"));
    EXPECT_TRUE(editor.takeSent().empty());
    // A name arriving on Name propagates without resending Name.
    editor.deliver(kName, encodeText(u"/abs/c.x16"));
    EXPECT_EQ(texts(editor.takeSent()),
              (std::vector<std::pair<int32_t, std::u16string>>{{kNameCopy, u"/abs/c.x16"},
                                                               {kNameInput, u"/abs/c.x16"},
                                                               {kPath, u"/abs/c.x16"}}));
}

// A host change of one mirror sets the other; echoed back, the copy finds nothing to send.
TEST(PathkeepEditor, MirrorsCopyEachOther) {
    Editor editor = makeEditor();
    editor.open();
    editor.deliver(kMirrorA, encodeText(u"left"));
    EXPECT_EQ(texts(editor.takeSent()),
              (std::vector<std::pair<int32_t, std::u16string>>{{kMirrorB, u"left"}}));
    editor.deliver(kMirrorB, encodeText(u"left")); // the echo
    EXPECT_TRUE(editor.takeSent().empty());
    editor.deliver(kMirrorB, encodeText(u"right"));
    EXPECT_EQ(texts(editor.takeSent()),
              (std::vector<std::pair<int32_t, std::u16string>>{{kMirrorA, u"right"}}));
    // Setting without a notification runs no notifier.
    editor.set(kMirrorA, encodeText(u"quiet"));
    EXPECT_TRUE(editor.takeSent().empty());
    EXPECT_EQ(textOf(*editor.value(kMirrorB)), u"right");
}
