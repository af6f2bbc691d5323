// Editor base and composited drawing base: the editor pins in process, the objects through a
// fixture plug-in and the host's editor side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "editor_probe.h"
#include "host/catalog.h"
#include "host/drawing.h"
#include "host/editor.h"
#include "mp/gui.h"

namespace {

using host::gen3::Editor;
using host::gen3::EditorSettings;
using host::gen3::Library;

// An EditorHost and CompositedHost that record what the editor sends; either interface can
// be refused.
class FakeHost final : public mp::EditorHost, public mp::CompositedHost {
  public:
    // Read by queryInterface on each query; a test clears one of these to make the host refuse
    // that interface.
    bool offerEditor = true;
    bool offerComposited = true;
    // Each editorSetPin call as its pin and a copy of its bytes, in the order the calls arrived.
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> sent;

    // Hands out the EditorHost base as the identity passed to constructors and factories.
    mp::IMpUnknown* object() { return static_cast<EditorHost*>(this); }

    // The out pointer is cleared first, so a refused or unknown interface leaves it null. The
    // result then depends only on whether a pointer was set.
    int32_t queryInterface(const mp::MpGuid* iid, void** object) override {
        *object = nullptr;
        if (*iid == mp::IID_EDITORHOST && offerEditor) *object = static_cast<EditorHost*>(this);
        if (*iid == mp::IID_COMPOSITEDHOST && offerComposited)
            *object = static_cast<CompositedHost*>(this);
        return *object ? mp::RESULT_OK : mp::RESULT_UNSUPPORTED;
    }
    // Counting is fixed at 1 because the host lives on the test's stack and must never be deleted
    // through release.
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    // Copies exactly `size` bytes from `data`, so later checks compare the bytes as the editor
    // sent them. The last argument is ignored.
    int32_t editorSetPin(int32_t pin, int32_t size, const void* data, int32_t) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        sent.emplace_back(pin, std::vector<uint8_t>(bytes, bytes + size));
        return mp::RESULT_OK;
    }
    int32_t reserved4() override { return 0; }
    int32_t reserved5() override { return 0; }
    int32_t reserved6() override { return 0; }
    int32_t reserved7() override { return 0; }
    int32_t reserved8() override { return 0; }
    int32_t reserved9() override { return 0; }
    int32_t editorResolveFile(const char16_t*, int32_t, char16_t*) override { return 0; }
    int32_t reserved3() override { return 0; }
    int32_t invalidateRect(const mp::MpRect*) override { return 0; }
    int32_t getDrawingStyle(const char16_t*, void*, void*) override { return 0; }
};

// One pin of each type; only the float pin has a notifier.
class Pins : public mp::MpGuiBase {
  public:
    // Pins are entered at indices 0 to 3, and only the float pin gets a notifier, floatChanged.
    explicit Pins(mp::IMpUnknown* host) : MpGuiBase(host) {
        initEditorPin(0, f, &Pins::floatChanged);
        initEditorPin(1, i);
        initEditorPin(2, t);
        initEditorPin(3, b);
    }
    void floatChanged() { ++notified; }

    mp::MpGuiFloatPin f;
    mp::MpGuiIntPin i;
    mp::MpGuiTextPin t;
    mp::MpGuiBlobPin b;
    // Incremented by floatChanged, so it counts how many times the float pin's notifier ran.
    int notified = 0;
};

// Returns the raw bytes of the value. For example, 0.0f and -0.0f give four bytes that differ only
// in the sign bit.
template <class T> std::vector<uint8_t> bytesOf(T value) {
    std::vector<uint8_t> out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

// Two bytes per UTF-16 unit with no terminator, so u"ab" gives 4 bytes. The memcpy is guarded
// because an empty view's data() may be null.
std::vector<uint8_t> textBytes(std::u16string_view text) {
    std::vector<uint8_t> out(text.size() * 2);
    if (!out.empty()) std::memcpy(out.data(), text.data(), out.size());
    return out;
}

std::shared_ptr<Library> fixture() {
    // Function-local static: the library is loaded once and shared by every test in this file.
    static auto library =
        host::Catalog::shared().gen3(std::string(ZEMO_TEST_PLUGIN_DIR) + "/Gen3EditorFixture.so");
    return library;
}

int32_t intOf(const std::vector<uint8_t>& bytes) {
    int32_t value = 0;
    EXPECT_EQ(bytes.size(), 4u);
    // Copies at most four bytes, so a short vector is not read past its end. A failed size check
    // then still yields a number, with the missing bytes left 0.
    std::memcpy(&value, bytes.data(), std::min<size_t>(bytes.size(), 4));
    return value;
}

} // namespace

// Each step: the bytes the host sets and whether the pin reports a change.
TEST(EditorPins, UnchangedValuesReportNoChange) {
    FakeHost host;
    Pins pins(host.object());
    struct Step {
        const char* what;
        mp::MpGuiPinBase* pin;
        std::vector<uint8_t> bytes;
        bool changed;
    };
    // The steps run in order on one set of pins, so each expectation depends on the value the step
    // before left behind. For example, "float 1.5 again" reports no change only because the
    // previous step stored 1.5.
    const Step steps[] = {
        {"float 0 over the start value", &pins.f, bytesOf(0.0f), false},
        {"float 1.5", &pins.f, bytesOf(1.5f), true},
        {"float 1.5 again", &pins.f, bytesOf(1.5f), false},
        {"float -0 differs in its bytes", &pins.f, bytesOf(-0.0f), true},
        {"int 0 over the start value", &pins.i, bytesOf(int32_t{0}), false},
        {"int 7", &pins.i, bytesOf(int32_t{7}), true},
        {"int 7 again", &pins.i, bytesOf(int32_t{7}), false},
        {"int of 2 bytes is never the same", &pins.i, {7, 0}, true},
        {"empty text over the start value", &pins.t, {}, false},
        {"text ab", &pins.t, textBytes(u"ab"), true},
        {"text ab again", &pins.t, textBytes(u"ab"), false},
        {"text of 3 bytes keeps one unit", &pins.t, {'a', 0, 'x'}, true},
        {"empty blob over the start value", &pins.b, {}, false},
        {"blob 1 2 3", &pins.b, {1, 2, 3}, true},
        {"blob 1 2 3 again", &pins.b, {1, 2, 3}, false},
        {"blob 1 2 4", &pins.b, {1, 2, 4}, true},
        {"blob emptied", &pins.b, {}, true},
    };
    for (const Step& s : steps)
        EXPECT_EQ(s.pin->setRawValue(0, static_cast<int32_t>(s.bytes.size()), s.bytes.data()),
                  s.changed)
            << s.what;
    EXPECT_EQ(pins.f.value, -0.0f);
    // EXPECT_EQ treats -0 and 0 as equal, so the sign bit is checked on its own to prove the -0
    // bytes were stored.
    EXPECT_TRUE(std::signbit(pins.f.value));
    // The two-byte int step reported a change, yet the value read back is still 7.
    EXPECT_EQ(pins.i.value, 7);
    // From three bytes only the whole two-byte unit 'a' is kept and the odd byte is dropped, which
    // rawSize confirms below as 2.
    EXPECT_EQ(pins.t.value, u"a");
    EXPECT_EQ(pins.b.value.getSize(), 0);
    // An emptied blob shows a null data pointer, as well as size 0.
    EXPECT_EQ(pins.b.value.getData(), nullptr);
    EXPECT_EQ(pins.f.dataType(), mp::DT_FLOAT);
    EXPECT_EQ(pins.i.dataType(), mp::DT_INT);
    EXPECT_EQ(pins.t.dataType(), mp::DT_TEXT);
    EXPECT_EQ(pins.b.dataType(), mp::DT_BLOB);
    EXPECT_EQ(pins.t.rawSize(), 2);
}

// setValue sends a value only when it differs; sendEditorPin sends it with its own width.
TEST(EditorPins, SetValueSendsOnlyChanges) {
    FakeHost host;
    Pins pins(host.object());
    // The int pin starts at 0, so setting 0 is no change and nothing is sent.
    EXPECT_FALSE(pins.i.setValue(0));
    EXPECT_TRUE(pins.i.setValue(3));
    EXPECT_FALSE(pins.i.setValue(3));
    EXPECT_TRUE(pins.t.setValue(u"name"));
    // -0.0f counts as a change from the float's start value of 0 because the bytes differ.
    EXPECT_TRUE(pins.f.setValue(-0.0f));
    const std::vector<uint8_t> blob = {9, 8};
    EXPECT_TRUE(pins.b.setValue(mp::MpBlob(2, blob.data())));
    // Only the four changed values reach the host; the two unchanged setValue calls sent nothing.
    ASSERT_EQ(host.sent.size(), 4u);
    EXPECT_EQ(host.sent[0], std::make_pair(1, bytesOf(int32_t{3})));
    EXPECT_EQ(host.sent[1], std::make_pair(2, textBytes(u"name")));
    EXPECT_EQ(host.sent[2], std::make_pair(0, bytesOf(-0.0f)));
    EXPECT_EQ(host.sent[3], std::make_pair(3, blob));
    EXPECT_EQ(pins.notified, 0); // an editor's own sets run no notifier
}

TEST(EditorBase, PinsAreFoundByIndex) {
    FakeHost host;
    Pins pins(host.object());
    const auto seven = bytesOf(int32_t{7});
    // Index 1 reaches pins.i, while index 9 was never registered, so both setEditorPin and
    // notifyEditorPin fail for it.
    EXPECT_EQ(pins.setEditorPin(1, 0, 4, seven.data()), mp::RESULT_OK);
    EXPECT_EQ(pins.i.value, 7);
    EXPECT_EQ(pins.setEditorPin(9, 0, 4, seven.data()), mp::RESULT_FAILED);
    EXPECT_EQ(pins.notifyEditorPin(9, 0), mp::RESULT_FAILED);
    EXPECT_EQ(pins.notifyEditorPin(1, 0), mp::RESULT_OK); // no notifier: nothing happens
    EXPECT_EQ(pins.notified, 0);
    EXPECT_EQ(pins.notifyEditorPin(0, 0), mp::RESULT_OK);
    EXPECT_EQ(pins.notified, 1);
    // A second pin under a taken index is not entered; initialising resets a pin's value.
    mp::MpGuiIntPin other;
    other.value = 5;
    // Registering `other` at the taken index 1 still resets other.value from 5 to 0. A later set
    // on index 1 goes to pins.i and leaves `other` alone.
    pins.initEditorPin(1, other);
    EXPECT_EQ(other.value, 0);
    EXPECT_EQ(pins.setEditorPin(1, 0, 4, bytesOf(int32_t{9}).data()), mp::RESULT_OK);
    EXPECT_EQ(pins.i.value, 9);
    EXPECT_EQ(other.value, 0);
    // These remaining entry points accept their calls and return OK.
    EXPECT_EQ(pins.receiveMessage(1, 0, nullptr), mp::RESULT_OK);
    EXPECT_EQ(pins.reserved7(), mp::RESULT_OK);
    EXPECT_EQ(pins.reserved8(3), mp::RESULT_OK);
}

TEST(EditorBase, CreationFailsWithoutTheHostInterfaces) {
    FakeHost host;
    host.offerEditor = false;
    // With EditorHost refused, the MpGuiBase constructor throws std::runtime_error with this exact
    // text.
    try {
        Pins pins(host.object());
        FAIL() << "constructed without EditorHost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "host Interfaces not supported");
    }
    // Through the factory: -1, and nothing is returned.
    struct Case {
        const char16_t* classId;
        bool editorHost, compositedHost;
        int32_t result;
    };
    // A plain editor fails without EditorHost even when CompositedHost is offered. A painter needs
    // both interfaces, and one alone fails either way.
    const Case cases[] = {
        {editor_probe::EDITOR_ID, false, true, mp::RESULT_FAILED},
        {editor_probe::EDITOR_ID, true, false, mp::RESULT_OK}, // a plain editor needs only one
        {editor_probe::PAINTER_ID, true, false, mp::RESULT_FAILED},
        {editor_probe::PAINTER_ID, false, true, mp::RESULT_FAILED},
        {editor_probe::PAINTER_ID, true, true, mp::RESULT_OK},
    };
    for (const Case& c : cases) {
        FakeHost fake;
        fake.offerEditor = c.editorHost;
        fake.offerComposited = c.compositedHost;
        // The out pointer is preset to a non-null marker so that failing cases can prove the
        // factory left it untouched.
        void* object = reinterpret_cast<void*>(0x1);
        const int32_t result = fixture()->factory()->makeInstance(
            c.classId, mp::INSTANCE_EDITOR, static_cast<mp::EditorHost*>(&fake), &object);
        EXPECT_EQ(result, c.result);
        if (result == mp::RESULT_OK)
            EXPECT_EQ(static_cast<mp::IMpUnknown*>(object)->release(), 0);
        else
            EXPECT_EQ(object, reinterpret_cast<void*>(0x1));
    }
    EditorSettings refusing;
    refusing.offerEditorHost = false;
    // The host's Editor wrapper reports the same refusal as host::gen3::Error.
    EXPECT_THROW(Editor(fixture(), editor_probe::EDITOR_ID, refusing), host::gen3::Error);
}

// Through the host's editor side: a notification runs the notifier whether or not the value
// changed; the editor's sends come back in order and the host keeps its copy.
TEST(EditorBase, HostDeliversAndCollects) {
    using namespace editor_probe;
    Editor editor(fixture(), EDITOR_ID);
    editor.open();
    // The plain editor exposes no composited graphics interface.
    EXPECT_EQ(editor.graphics(), nullptr);
    EXPECT_EQ(editor.deliver(PIN_FLOAT, bytesOf(0.25f)), mp::RESULT_OK);
    auto sent = editor.takeSent();
    ASSERT_EQ(sent.size(), 1u); // notifications 1; the last pin is 0 as before
    EXPECT_EQ(sent[0].pin, PIN_NOTIFICATIONS);
    EXPECT_EQ(intOf(sent[0].data), 1);
    EXPECT_EQ(editor.deliver(PIN_BLOB, std::vector<uint8_t>{1, 2}), mp::RESULT_OK);
    EXPECT_EQ(editor.deliver(PIN_BLOB, std::vector<uint8_t>{1, 2}), mp::RESULT_OK);
    sent = editor.takeSent();
    // Three sends arrive in order: the notification count 2, PIN_LAST set to PIN_BLOB, and the
    // count 3. The repeated blob still ran the notifier, but PIN_LAST, already PIN_BLOB, was not
    // sent again.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].pin, PIN_NOTIFICATIONS);
    EXPECT_EQ(sent[1].pin, PIN_LAST);
    EXPECT_EQ(intOf(sent[1].data), PIN_BLOB);
    EXPECT_EQ(intOf(sent[2].data), 3);
    EXPECT_EQ(editor.deliver(PIN_QUIET, bytesOf(1.0f)), mp::RESULT_OK);
    // PIN_QUIET accepts the value but makes the editor send nothing.
    EXPECT_TRUE(editor.takeSent().empty());
    // Pin 99 is unknown, so both delivering to it and notifying it fail.
    EXPECT_EQ(editor.deliver(99, bytesOf(1.0f)), mp::RESULT_FAILED);
    EXPECT_EQ(editor.notify(99), mp::RESULT_FAILED);
    // The host keeps the last value the editor sent on each pin, here the count 3.
    EXPECT_EQ(intOf(*editor.value(PIN_NOTIFICATIONS)), 3);
    EXPECT_EQ(*editor.value(PIN_BLOB), (std::vector<uint8_t>{1, 2}));
    // PIN_TEXT was neither delivered nor sent, so the host holds no value for it.
    EXPECT_EQ(editor.value(PIN_TEXT), nullptr);
    EXPECT_EQ(editor.valuePins(),
              (std::vector<int32_t>{PIN_FLOAT, PIN_BLOB, PIN_QUIET, PIN_NOTIFICATIONS, PIN_LAST}));
}

TEST(CompositedBase, MeasureClampsEachSide) {
    Editor painter(fixture(), editor_probe::PAINTER_ID);
    ASSERT_NE(painter.graphics(), nullptr);
    struct Case {
        int32_t w, h, wantW, wantH;
    };
    // Each side is clamped into [15, 100] on its own: 10 x 300 gives 15 x 100, 14 x 101 gives 15 x
    // 100, INT32_MIN and 0 give 15, and INT32_MAX gives 100.
    const Case cases[] = {{10, 300, 15, 100}, {50, 60, 50, 60},        {15, 100, 15, 100},
                          {14, 101, 15, 100}, {-5, INT32_MIN, 15, 15}, {INT32_MAX, 0, 100, 15}};
    for (const Case& c : cases) {
        const mp::MpSize size = painter.measure(c.w, c.h);
        EXPECT_EQ(size.width, c.wantW) << c.w << " x " << c.h;
        EXPECT_EQ(size.height, c.wantH) << c.w << " x " << c.h;
    }
    // A null result pointer makes measure fail instead of writing through it.
    EXPECT_EQ(painter.graphics()->measure(50, 50, nullptr), mp::RESULT_FAILED);
}

// Both interfaces share one count and one identity.
TEST(CompositedBase, SubObjectSharesTheReferenceCount) {
    FakeHost host;
    void* object = nullptr;
    ASSERT_EQ(fixture()->factory()->makeInstance(editor_probe::PAINTER_ID, mp::INSTANCE_EDITOR,
                                                 static_cast<mp::EditorHost*>(&host), &object),
              mp::RESULT_OK);
    auto* unknown = static_cast<mp::IMpUnknown*>(object); // count 1
    void* graphicsObject = nullptr;
    ASSERT_EQ(unknown->queryInterface(&mp::IID_ISEGRAPHICSCOMPOSITED, &graphicsObject),
              mp::RESULT_OK); // 2
    auto* graphics = static_cast<mp::ISeGraphicsComposited*>(graphicsObject);
    // The graphics interface is a separate sub-object at its own address.
    EXPECT_NE(static_cast<void*>(graphics), object);
    void* again = nullptr;
    ASSERT_EQ(graphics->queryInterface(&mp::IID_ISEGRAPHICSCOMPOSITED, &again), mp::RESULT_OK);
    EXPECT_EQ(again, graphicsObject); // 3
    void* identity = nullptr;
    ASSERT_EQ(graphics->queryInterface(&mp::IID_IUNKNOWN, &identity), mp::RESULT_OK); // 4
    // Asking the sub-object for IUnknown returns the main object, so both interfaces report one
    // identity.
    EXPECT_EQ(identity, object);
    void* none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(graphics->queryInterface(&mp::IID_PROCESSORHOST, &none), mp::RESULT_UNSUPPORTED);
    // An unsupported query also nulls the out pointer, overwriting the marker.
    EXPECT_EQ(none, nullptr);
    // Alternating releases through both pointers count down one shared total, from 5 to 0.
    EXPECT_EQ(graphics->addRef(), 5);
    EXPECT_EQ(unknown->release(), 4);
    EXPECT_EQ(graphics->release(), 3);
    EXPECT_EQ(unknown->release(), 2);
    EXPECT_EQ(graphics->release(), 1);
    EXPECT_EQ(graphics->release(), 0); // gone, through the sub-object
}

TEST(CompositedBase, EmptyPaintDrawsNothing) {
    Editor painter(fixture(), editor_probe::PAINTER_ID);
    // The painter is arranged to the surface's 40 x 30 before painting, and the surface starts
    // filled with one colour.
    painter.arrange(40, 30);
    host::drawing::Surface surface(40, 30, 0x123456);
    host::drawing::RecordingContext context(&surface);
    EXPECT_EQ(painter.paint(context), mp::RESULT_OK);
    // No drawing calls were recorded, and the centre pixel (20, 15) still has the fill colour.
    EXPECT_TRUE(context.calls().empty());
    EXPECT_EQ(surface.pixel(20, 15), 0x123456u);
    // These other host operations also accept their calls and return OK.
    EXPECT_EQ(painter.graphics()->hostOperation6(), mp::RESULT_OK);
    EXPECT_EQ(painter.graphics()->hostOperation10(1, 2, 3), mp::RESULT_OK);
}

// A blob's storage only grows: emptied and refilled within its size, it keeps its bytes'
// address (nothing is allocated); empty, it shows no data.
TEST(Blob, StorageOnlyGrows) {
    mp::MpBlob blob;
    // Reserving space gives no size, and a blob of size 0 shows null data.
    blob.reserve(16);
    EXPECT_EQ(blob.getSize(), 0);
    EXPECT_EQ(blob.getData(), nullptr);
    const std::vector<uint8_t> eight(8, 7), sixteen(16, 9), twenty(20, 1);
    blob.assign(8, eight.data());
    const uint8_t* storage = blob.getData();
    ASSERT_NE(storage, nullptr);
    // Emptying shows null data but keeps the storage.
    blob.assign(0, nullptr);
    EXPECT_EQ(blob.getData(), nullptr);
    blob.assign(16, sixteen.data());
    // Refilling with 16 bytes, within the reserved 16, reuses the same address.
    EXPECT_EQ(blob.getData(), storage);
    EXPECT_TRUE(blob.equals(16, sixteen.data()));
    // Twenty bytes exceed the storage; only the contents are checked after growing.
    blob.assign(20, twenty.data());
    EXPECT_TRUE(blob.equals(20, twenty.data()));
    mp::MpBlob copy = blob;
    EXPECT_TRUE(copy == blob);
    mp::MpBlob moved = std::move(copy);
    EXPECT_TRUE(moved == blob);
    // Moving leaves the source empty.
    EXPECT_EQ(copy.getSize(), 0);
}
