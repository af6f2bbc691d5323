// The host side of a generation 3 editor.
#include "host/editor.h"

#include <algorithm>
#include <cstring>

#include "host/file_names.h"

namespace host::gen3 {

namespace {

constexpr int32_t kMaxEditorPin = 65535;

// Packs the channels into one integer with red in the low byte, green in the next byte and blue in
// bits 16 to 23, so colour(1, 2, 3) gives 0x030201.
constexpr int32_t colour(int32_t red, int32_t green, int32_t blue) {
    return blue << 16 | green << 8 | red;
}

// Builds a call record that defaults to pin 0 and an OK result, so callers name only what differs.
EditorCall makeCall(EditorCall::Kind kind, int32_t pin = 0, int32_t result = mp::RESULT_OK) {
    EditorCall call;
    call.kind = kind;
    call.pin = pin;
    call.result = result;
    return call;
}

} // namespace

// Picks the style by exact name. Only "tty" gets the first set of colours; every other name, the
// empty one included, gets the second.
DrawingStyle drawingStyle(std::u16string_view name) {
    if (name == u"tty") return {colour(214, 220, 206), colour(120, 200, 140), colour(24, 28, 34)};
    return {colour(32, 32, 32), colour(40, 110, 200), colour(236, 236, 232)};
}

// ---------------------------------------------------------------------------------------------
// The EditorHost and CompositedHost of one editor: one object, one identity. The Editor owns
// it; the counts are kept only to be observed.

class Editor::HostObject final : public mp::EditorHost, public mp::CompositedHost {
  public:
    // Keeps a reference to its Editor, which must outlive it, because every slot forwards to the
    // owner or changes its counters.
    explicit HostObject(Editor& owner) : owner_(owner) {}

    // IUnknown always yields the EditorHost pointer. The EditorHost and CompositedHost ids succeed
    // only when the settings offer them. The query is recorded before *object is written, and each
    // success adds to hostRefs_ just as addRef does.
    int32_t queryInterface(const mp::MpGuid* iid, void** object) override {
        if (!object) return mp::RESULT_FAILED;
        void* found = nullptr;
        if (iid && (*iid == mp::IID_IUNKNOWN ||
                    (*iid == mp::IID_EDITORHOST && owner_.settings_.offerEditorHost)))
            found = static_cast<mp::EditorHost*>(this);
        else if (iid && *iid == mp::IID_COMPOSITEDHOST && owner_.settings_.offerCompositedHost)
            found = static_cast<mp::CompositedHost*>(this);
        owner_.record(makeCall(EditorCall::Kind::QueryInterface, 0,
                               found ? mp::RESULT_OK : mp::RESULT_UNSUPPORTED));
        *object = found;
        if (!found) return mp::RESULT_UNSUPPORTED;
        ++owner_.hostRefs_;
        return mp::RESULT_OK;
    }
    int32_t addRef() override {
        owner_.record(makeCall(EditorCall::Kind::AddRef));
        return ++owner_.hostRefs_;
    }
    int32_t release() override {
        owner_.record(makeCall(EditorCall::Kind::Release));
        return --owner_.hostRefs_;
    }

    // EditorHost
    int32_t editorSetPin(int32_t pin, int32_t size, const void* data, int32_t voice) override {
        // Goes through guard, so an exception on the Editor side becomes RESULT_FAILED instead of
        // crossing into the module.
        return guard([&] { return owner_.editorSetPin(pin, size, data, voice); });
    }
    int32_t reserved4() override { return reserved(4); }
    int32_t reserved5() override { return reserved(5); }
    int32_t reserved6() override { return reserved(6); }
    int32_t reserved7() override { return reserved(7); }
    int32_t reserved8() override { return reserved(8); }
    int32_t reserved9() override { return reserved(9); }
    int32_t editorResolveFile(const char16_t* name, int32_t maxChars, char16_t* buffer) override {
        return guard([&] { return owner_.resolveFile(name, maxChars, buffer); });
    }

    // CompositedHost
    int32_t reserved3() override { return reserved(3); }
    int32_t invalidateRect(const mp::MpRect* rect) override {
        return guard([&] { return owner_.invalidateRect(rect); });
    }
    // The third argument is ignored; only the name and the style buffer are passed on.
    int32_t getDrawingStyle(const char16_t* name, void* style, void*) override {
        return guard([&] { return owner_.getDrawingStyle(name, style); });
    }

  private:
    // Runs the call and turns any exception into RESULT_FAILED; every forwarding slot relies on
    // this.
    template <class F> int32_t guard(F&& call) {
        try {
            return call();
        } catch (...) {
            return mp::RESULT_FAILED;
        }
    }
    // Records the slot number in the pin field, so unsupported slots can be told apart in the call
    // log.
    int32_t reserved(int32_t slot) {
        owner_.record(makeCall(EditorCall::Kind::Reserved, slot, mp::RESULT_UNSUPPORTED));
        return mp::RESULT_UNSUPPORTED;
    }

    Editor& owner_;
};

// ---------------------------------------------------------------------------------------------
// Editor

Editor::Editor(std::shared_ptr<Library> library, std::u16string classId, EditorSettings settings)
    : library_(std::move(library)), classId_(std::move(classId)), settings_(std::move(settings)) {
    // The library is checked first because its path and factory are used below.
    if (!library_) throw Error("generation 3 editor without a library");
    const std::string where = library_->path().string() + ": class '" + toUtf8(classId_) + "'";
    // The host object must exist before makeInstance, since the module receives its EditorHost
    // pointer there.
    hostObject_ = std::make_unique<HostObject>(*this);
    void* object = nullptr;
    const int32_t made =
        library_->factory()->makeInstance(classId_.c_str(), mp::INSTANCE_EDITOR,
                                          static_cast<mp::EditorHost*>(hostObject_.get()), &object);
    // An OK result with a null object counts as a failure too; RESULT_UNSUPPORTED gets its own
    // hint in the message.
    if (made != mp::RESULT_OK || !object) {
        const char* why = made == mp::RESULT_UNSUPPORTED
                              ? " (unknown class id or no editor registered)"
                              : " (the constructor failed)";
        throw Error(where + ": makeInstance of the editor failed with result " +
                    std::to_string(made) + why);
    }
    auto* unknown = static_cast<mp::IMpUnknown*>(object);
    void* editor = nullptr;
    const int32_t queried = unknown->queryInterface(&mp::IID_IMPUSERINTERFACE, &editor);
    // The temporary reference is released before throwing, so a rejected object is not kept.
    if (queried != mp::RESULT_OK || !editor) {
        unknown->release();
        throw Error(where + ": the editor is not an mp::IMpUserInterface");
    }
    editor_ = static_cast<mp::IMpUserInterface*>(editor);
    // The composited graphics interface is optional; without it measure returns the request,
    // arrange does nothing and paint answers RESULT_UNSUPPORTED.
    void* graphics = nullptr;
    if (unknown->queryInterface(&mp::IID_ISEGRAPHICSCOMPOSITED, &graphics) == mp::RESULT_OK &&
        graphics)
        graphics_ = static_cast<mp::ISeGraphicsComposited*>(graphics);
    // editor_ and graphics_ each hold the reference their own query returned, so the reference
    // from makeInstance is released here.
    unknown->release();
}

Editor::~Editor() {
    // Releases each reference the constructor obtained; graphics_ may be null when the interface
    // was not offered.
    if (graphics_) graphics_->release();
    if (editor_) editor_->release();
}

// With recording off the call is dropped, but the caller's result is unaffected.
void Editor::record(EditorCall call) {
    if (settings_.recordCalls) calls_.push_back(std::move(call));
}

void Editor::open() {
    // opened_ is set before openEditor, so a failed open throws once and later calls return
    // without retrying.
    if (opened_) return;
    opened_ = true;
    const int32_t result = editor_->openEditor();
    if (result != mp::RESULT_OK)
        throw Error(library_->path().string() + ": class '" + toUtf8(classId_) +
                    "': openEditor failed with result " + std::to_string(result));
}

// Grows the table so that index pin exists and replaces any earlier value; pin 10 on an empty
// table gives 11 slots. Callers check pin against kMaxEditorPin first, so the table holds at most
// 65536 slots.
void Editor::store(int32_t pin, std::span<const uint8_t> bytes) {
    const auto index = static_cast<size_t>(pin);
    if (values_.size() <= index) values_.resize(index + 1);
    values_[index].emplace(bytes.begin(), bytes.end());
}

int32_t Editor::set(int32_t pin, std::span<const uint8_t> bytes) {
    // The range is checked here so the module never sees an out-of-range pin. The bytes are sent
    // with voice 0 and stored only when the module accepts them.
    if (pin < 0 || pin > kMaxEditorPin) return mp::RESULT_FAILED;
    const int32_t result =
        editor_->setEditorPin(pin, 0, static_cast<int32_t>(bytes.size()), bytes.data());
    if (result == mp::RESULT_OK) store(pin, bytes);
    return result;
}

int32_t Editor::notify(int32_t pin) {
    return editor_->notifyEditorPin(pin, 0);
}

int32_t Editor::deliver(int32_t pin, std::span<const uint8_t> bytes) {
    const int32_t result = set(pin, bytes);
    // Notifies only after a successful set; otherwise the set's result is returned and notify is
    // skipped.
    return result == mp::RESULT_OK ? notify(pin) : result;
}

std::vector<EditorSend> Editor::takeSent() {
    std::vector<EditorSend> out;
    // Swapping hands every pending send to the caller and leaves sent_ empty for the next round.
    out.swap(sent_);
    return out;
}

// The pointer refers into values_, so a later store that grows the table invalidates it; it is
// null for pins never written.
const std::vector<uint8_t>* Editor::value(int32_t pin) const {
    if (pin < 0 || static_cast<size_t>(pin) >= values_.size()) return nullptr;
    const auto& slot = values_[static_cast<size_t>(pin)];
    return slot ? &*slot : nullptr;
}

std::vector<int32_t> Editor::valuePins() const {
    std::vector<int32_t> pins;
    for (size_t i = 0; i < values_.size(); ++i)
        if (values_[i]) pins.push_back(static_cast<int32_t>(i));
    return pins;
}

mp::MpSize Editor::measure(int32_t width, int32_t height) {
    mp::MpSize size{width, height};
    if (graphics_) graphics_->measure(width, height, &size);
    return size;
}

void Editor::arrange(int32_t width, int32_t height) {
    // The panel's edges as the editor reads them: height = b - a, width = d - c.
    if (graphics_) graphics_->arrange(0, height, 0, width);
}

int32_t Editor::paint(mp::DrawingContext& context) {
    // The flag is cleared before painting, so an invalidateRect made during paint leaves it set
    // for the next frame.
    paintPending_ = false;
    return graphics_ ? graphics_->paint(&context) : mp::RESULT_UNSUPPORTED;
}

// A module write goes into values_, so value() shows the latest bytes from either side, and into
// sent_ for takeSent. A bad pin, a negative size, or null data with a positive size is recorded as
// failed and nothing is stored.
int32_t Editor::editorSetPin(int32_t pin, int32_t size, const void* data, int32_t voice) {
    EditorCall call = makeCall(EditorCall::Kind::SetPin, pin);
    if (pin < 0 || pin > kMaxEditorPin || size < 0 || (size > 0 && !data)) {
        call.result = mp::RESULT_FAILED;
        record(std::move(call));
        return mp::RESULT_FAILED;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    EditorSend send;
    send.pin = pin;
    send.voice = voice;
    send.data.assign(bytes, bytes + size);
    store(pin, send.data);
    // The bytes are copied into the record only when recording is on.
    if (settings_.recordCalls) call.data = send.data;
    record(std::move(call));
    sent_.push_back(std::move(send));
    return mp::RESULT_OK;
}

int32_t Editor::resolveFile(const char16_t* name, int32_t maxChars, char16_t* buffer) {
    EditorCall call = makeCall(EditorCall::Kind::ResolveFile);
    if (!name || !buffer || maxChars <= 0) {
        call.result = mp::RESULT_FAILED;
        record(std::move(call));
        return mp::RESULT_FAILED;
    }
    call.text = name;
    // resolveFileName returns at most maxChars - 1 characters, so the terminator fits; with
    // maxChars 4 the result has at most 3 characters and buffer[3] gets the zero.
    const std::u16string resolved =
        resolveFileName(call.text, FileNames{settings_.baseFolder, settings_.confineFiles},
                        static_cast<size_t>(maxChars));
    std::copy(resolved.begin(), resolved.end(), buffer);
    buffer[resolved.size()] = 0;
    record(std::move(call));
    return mp::RESULT_OK;
}

int32_t Editor::invalidateRect(const mp::MpRect* rect) {
    EditorCall call = makeCall(EditorCall::Kind::InvalidateRect);
    // A null rect is accepted; the record keeps its default rect and a repaint is still requested.
    if (rect) call.rect = *rect;
    record(std::move(call));
    paintPending_ = true;
    return mp::RESULT_OK;
}

int32_t Editor::getDrawingStyle(const char16_t* name, void* style) {
    EditorCall call = makeCall(EditorCall::Kind::GetDrawingStyle);
    // A null name leaves the text empty, which selects the default style.
    if (name) call.text = name;
    if (!style) {
        call.result = mp::RESULT_FAILED;
        record(std::move(call));
        return mp::RESULT_FAILED;
    }
    const DrawingStyle found = drawingStyle(call.text);
    // Writes sizeof(DrawingStyle) bytes, so the module's buffer must be at least that large.
    std::memcpy(style, &found, sizeof found);
    record(std::move(call));
    return mp::RESULT_OK;
}

} // namespace host::gen3
