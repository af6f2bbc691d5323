// The host side of a generation 3 editor: one editor object and the EditorHost and
// CompositedHost interfaces it calls.
//
// The host writes editor pin values (set), runs their notifiers (notify) and collects what the
// editor sends back (takeSent); it keeps its own copy of every editor pin's value, which is
// what it stores with a patch. A composited editor is sized (measure, arrange) and painted into
// a drawing context; invalidateRect marks the panel for a paint. Which editor pin is bound to
// which processor pin is the caller's business (the module description says it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/gen3.h"

namespace host::gen3 {

// The record getDrawingStyle fills: three 32-bit words. Colours are 0x00BBGGRR; a negative
// colour means none (an editor skips that fill).
struct DrawingStyle {
    int32_t foreground; // lines and text
    int32_t accent;     // highlights
    int32_t background; // the panel's background
};

// The host's styles: "tty" (a dark screen, as the oscilloscope's) and "default" (a light
// panel), which also answers every other name.
DrawingStyle drawingStyle(std::u16string_view name);

struct EditorSettings {
    std::filesystem::path baseFolder; // relative names of editorResolveFile resolve against it
    bool confineFiles = false;        // every name editorResolveFile gives stays in baseFolder
    bool offerEditorHost = true;      // false: the host refuses EditorHost (tests)
    bool offerCompositedHost = true;  // false: the host refuses CompositedHost (tests)
    bool recordCalls = false;         // keep every call the editor makes in calls()
};

// A value the editor sent with editorSetPin.
struct EditorSend {
    int32_t pin = 0;
    int32_t voice = 0;
    std::vector<uint8_t> data;
};

// One call the editor made on the host (when EditorSettings::recordCalls is set).
struct EditorCall {
    enum class Kind {
        QueryInterface,
        AddRef,
        Release,
        SetPin,
        ResolveFile,
        InvalidateRect,
        GetDrawingStyle,
        Reserved
    };
    Kind kind = Kind::Reserved;
    int32_t pin = 0; // SetPin: the pin; Reserved: the slot
    std::vector<uint8_t> data;
    std::u16string text;            // ResolveFile, GetDrawingStyle: the name
    std::optional<mp::MpRect> rect; // InvalidateRect: the area, none for the whole panel
    int32_t result = 0;
};

class Editor {
  public:
    // Creates the editor object of `classId`; throws Error with the factory's result when it
    // cannot. The object is released when the Editor is destroyed.
    Editor(std::shared_ptr<Library> library, std::u16string classId, EditorSettings settings = {});
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    const std::u16string& classId() const { return classId_; }
    mp::IMpUserInterface* object() const { return editor_; }
    // The painting interface; null for an editor that does not paint.
    mp::ISeGraphicsComposited* graphics() const { return graphics_; }

    // openEditor; throws Error when it fails.
    void open();

    // setEditorPin (voice 0) and the host's copy of the value; the result of the call.
    int32_t set(int32_t pin, std::span<const uint8_t> bytes);
    // notifyEditorPin (voice 0).
    int32_t notify(int32_t pin);
    // set, then notify.
    int32_t deliver(int32_t pin, std::span<const uint8_t> bytes);

    // What the editor sent since the last take, in call order.
    std::vector<EditorSend> takeSent();
    // The host's copy of an editor pin: the value the host last set or the editor last sent;
    // null before either.
    const std::vector<uint8_t>* value(int32_t pin) const;
    // Indices of the pins the host holds a value for, ascending.
    std::vector<int32_t> valuePins() const;

    // Painting (an editor with graphics()). measure answers the size the editor wants for the
    // one offered; arrange places the panel at (0, 0) with that size; paint draws it and
    // clears the pending invalidation.
    mp::MpSize measure(int32_t width, int32_t height);
    void arrange(int32_t width, int32_t height);
    int32_t paint(mp::DrawingContext& context);
    // An invalidateRect arrived since the last paint.
    bool paintPending() const { return paintPending_; }

    int32_t hostReferences() const { return hostRefs_; }
    const std::vector<EditorCall>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

  private:
    class HostObject;
    void record(EditorCall call);
    void store(int32_t pin, std::span<const uint8_t> bytes);

    // Services the host object calls.
    int32_t editorSetPin(int32_t pin, int32_t size, const void* data, int32_t voice);
    int32_t resolveFile(const char16_t* name, int32_t maxChars, char16_t* buffer);
    int32_t invalidateRect(const mp::MpRect* rect);
    int32_t getDrawingStyle(const char16_t* name, void* style);

    std::shared_ptr<Library> library_;
    std::u16string classId_;
    EditorSettings settings_;
    std::unique_ptr<HostObject> hostObject_;
    mp::IMpUserInterface* editor_ = nullptr;
    mp::ISeGraphicsComposited* graphics_ = nullptr;
    int32_t hostRefs_ = 0;

    std::vector<std::optional<std::vector<uint8_t>>> values_; // by editor pin index
    std::vector<EditorSend> sent_;
    std::vector<EditorCall> calls_;
    bool paintPending_ = false;
    bool opened_ = false;
};

} // namespace host::gen3
