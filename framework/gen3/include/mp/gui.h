// Editor base, editor pins and the composited drawing base.
//
// An editor derives from MpGuiBase (or from SeGuiCompositedGfxBase when it paints its own
// panel), declares its editor pins as members and attaches them with initEditorPin in its
// constructor. The host writes pin values with setEditorPin and runs the pin's notifier with
// notifyEditorPin; the editor sends values back with sendEditorPin (or MpGuiPin::setValue,
// which sends only a changed value). Editor and processor share nothing: the host relays the
// values between their pins as the module's description binds them.
#pragma once

#include "mp/blob.h"
#include "mp/interfaces.h"

#include <cstring>
#include <map>
#include <string>
#include <type_traits>

namespace mp {

class MpGuiBase;

// A member routine of the editor, run when the host notifies a pin.
using MpGuiNotifier = void (MpGuiBase::*)();

class MpGuiPinBase {
  public:
    MpGuiPinBase() = default;
    MpGuiPinBase(const MpGuiPinBase&) = delete;
    MpGuiPinBase& operator=(const MpGuiPinBase&) = delete;

    virtual ~MpGuiPinBase() = default;                                           // 0
    virtual bool setRawValue(int32_t voice, int32_t size, const void* data) = 0; // 1
    virtual int32_t notifyOwner(int32_t voice) = 0;                              // 2
    virtual int32_t dataType() const = 0;                                        // 3
};

class MpGuiPinSimpleBase : public MpGuiPinBase {
  public:
    // Runs the notifier on the owner, if there is one.
    int32_t notifyOwner(int32_t voice) override;
    // Resets the value, stores the three and enters the pin in the owner's pin map.
    virtual void initialise(MpGuiBase* owner, int32_t index, MpGuiNotifier notifier) = 0; // 4
    virtual void reserved5(int32_t, int32_t, int32_t) {}                                  // 5
    virtual int32_t rawSize() const = 0;                                                  // 6
    virtual const void* rawData() const = 0;                                              // 7
    virtual int32_t reserved8() { return 0; }                                             // 8

    int32_t id = -1; // editor pin index, -1 until initialised
    MpGuiBase* owner = nullptr;
    MpGuiNotifier notifier = nullptr;

  protected:
    void attach(MpGuiBase* newOwner, int32_t index, MpGuiNotifier newNotifier);
};

// An editor pin holding a float (data type 6), int32_t (8), std::u16string (1) or MpBlob (10).
template <class T> class MpGuiPin : public MpGuiPinSimpleBase {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, int32_t> ||
                      std::is_same_v<T, std::u16string> || std::is_same_v<T, MpBlob>,
                  "editor pins hold float, int32_t, std::u16string or MpBlob");

  public:
    // Stores the bytes; false when they equal the present value. The voice is not used.
    bool setRawValue(int32_t voice, int32_t size, const void* data) override;

    int32_t dataType() const override {
        if constexpr (std::is_same_v<T, float>)
            return DT_FLOAT;
        else if constexpr (std::is_same_v<T, int32_t>)
            return DT_INT;
        else if constexpr (std::is_same_v<T, std::u16string>)
            return DT_TEXT;
        else
            return DT_BLOB;
    }

    void initialise(MpGuiBase* newOwner, int32_t index, MpGuiNotifier newNotifier) override {
        value = T{};
        attach(newOwner, index, newNotifier);
    }

    int32_t rawSize() const override {
        if constexpr (std::is_same_v<T, std::u16string>)
            return static_cast<int32_t>(value.size() * sizeof(char16_t));
        else if constexpr (std::is_same_v<T, MpBlob>)
            return value.getSize();
        else
            return 4;
    }

    const void* rawData() const override {
        if constexpr (std::is_same_v<T, std::u16string>)
            return value.data();
        else if constexpr (std::is_same_v<T, MpBlob>)
            return value.getData();
        else
            return &value;
    }

    // Stores a new value and sends it to the host, only when it differs from the present one.
    // Returns whether it was sent.
    bool setValue(const T& newValue);

    T value{};
};

using MpGuiFloatPin = MpGuiPin<float>;
using MpGuiIntPin = MpGuiPin<int32_t>;
using MpGuiTextPin = MpGuiPin<std::u16string>;
using MpGuiBlobPin = MpGuiPin<MpBlob>;

class MpGuiBase : public IMpUserInterface {
  public:
    // Throws "host Interfaces not supported" when the host object gives no EditorHost; the
    // factory turns that into a failed creation.
    explicit MpGuiBase(IMpUnknown* hostObject);

    MpGuiBase(const MpGuiBase&) = delete;
    MpGuiBase& operator=(const MpGuiBase&) = delete;

    // mp::IMpUserInterface, slots 0-8.
    int32_t queryInterface(const MpGuid* iid, void** object) override;
    int32_t addRef() override;
    int32_t release() override;
    int32_t openEditor() override;
    int32_t setEditorPin(int32_t pin, int32_t voice, int32_t size, const void* data) override;
    int32_t notifyEditorPin(int32_t pin, int32_t voice) override;
    int32_t receiveMessage(int32_t id, int32_t size, const void* data) override;
    int32_t reserved7() override;
    int32_t reserved8(int32_t value) override;

    // Slot 9. Does not release editorHost.
    virtual ~MpGuiBase();

    // Attaches an editor pin under an index; an index already present keeps its first pin.
    void initEditorPin(int32_t index, MpGuiPinSimpleBase& pin, MpGuiNotifier notifier = nullptr);
    template <class E>
    void initEditorPin(int32_t index, MpGuiPinSimpleBase& pin, void (E::*notifier)()) {
        initEditorPin(index, pin, static_cast<MpGuiNotifier>(notifier));
    }

    // editorSetPin (id, rawSize, rawData, voice 0). Store the new value first.
    void sendEditorPin(const MpGuiPinSimpleBase& pin);

    EditorHost* getEditorHost() const { return editorHost; }

  private:
    friend class MpGuiPinSimpleBase;

  protected:
    EditorHost* editorHost = nullptr;
    int32_t refCount = 0;
    std::map<int32_t, MpGuiPinBase*> pins;
};

template <class T> bool MpGuiPin<T>::setRawValue(int32_t, int32_t size, const void* data) {
    if (size < 0 || !data) size = 0;
    if constexpr (std::is_same_v<T, MpBlob>) {
        if (value.equals(size, data)) return false;
        value.assign(size, data);
    } else if constexpr (std::is_same_v<T, std::u16string>) {
        const auto bytes = value.size() * sizeof(char16_t);
        if (static_cast<size_t>(size) == bytes &&
            (bytes == 0 || std::memcmp(value.data(), data, bytes) == 0))
            return false;
        value.resize(static_cast<size_t>(size / 2));
        if (!value.empty()) std::memcpy(value.data(), data, value.size() * sizeof(char16_t));
    } else {
        if (size == 4 && std::memcmp(&value, data, 4) == 0) return false;
        // A shorter value (never sent by the host) fills the low bytes of a zero word.
        T word{};
        std::memcpy(&word, data, size < 4 ? static_cast<size_t>(size) : 4u);
        value = word;
    }
    return true;
}

template <class T> bool MpGuiPin<T>::setValue(const T& newValue) {
    if constexpr (std::is_same_v<T, float>) {
        // Compared as the host compares them: by their bytes.
        if (std::memcmp(&value, &newValue, 4) == 0) return false;
    } else {
        if (value == newValue) return false;
    }
    value = newValue;
    if (owner) owner->sendEditorPin(*this);
    return true;
}

// Base of an editor that paints its own panel: the editor base plus ISeGraphicsComposited,
// a second interface sharing the object's reference count and identity.
class SeGuiCompositedGfxBase : public MpGuiBase, public ISeGraphicsComposited {
  public:
    // Throws "host Interfaces not supported" when the host object gives no EditorHost or no
    // CompositedHost.
    explicit SeGuiCompositedGfxBase(IMpUnknown* hostObject);

    // Both interfaces: one count, one identity.
    int32_t queryInterface(const MpGuid* iid, void** object) override;
    int32_t addRef() override;
    int32_t release() override;

    // ISeGraphicsComposited, slots 3-10.
    int32_t paint(DrawingContext* dc) override;
    int32_t measure(int32_t width, int32_t height, MpSize* desired) override;
    int32_t arrange(int32_t a, int32_t b, int32_t c, int32_t d) override;
    int32_t hostOperation6() override;
    int32_t hostOperation7() override;
    int32_t hostOperation8(int32_t a, int32_t b, int32_t c) override;
    int32_t hostOperation9(int32_t a, int32_t b, int32_t c) override;
    int32_t hostOperation10(int32_t a, int32_t b, int32_t c) override;

    // invalidateRect (whole panel): a notifier for pins whose change must redraw the panel.
    void invalidateAll();

    CompositedHost* getCompositedHost() const { return compositedHost; }

    // The panel's size from the last arrange: height = second - first, width = fourth - third,
    // each limited to 0..kMaxPanel so that no placement overflows the drawing arithmetic.
    static constexpr int32_t kMaxPanel = 32767;
    int32_t panelHeight() const { return panelSpan(area[0], area[1]); }
    int32_t panelWidth() const { return panelSpan(area[2], area[3]); }

  protected:
    static int32_t panelSpan(int32_t from, int32_t to);

    CompositedHost* compositedHost = nullptr;
    int32_t area[4] = {0, 0, 0, 0}; // as arrange gave it
    int32_t spare = 0;
};

} // namespace mp
