// Editor base, editor pins and the composited drawing base.
#include "mp/gui.h"

#include <algorithm>
#include <stdexcept>

namespace mp {

namespace {

// Asks the host object for an interface; throws when it gives none.
void* requireHostInterface(IMpUnknown* hostObject, const MpGuid& iid) {
    // Throws when the host object is null or refuses the id. Editor constructors let this
    // propagate, and makeInstance turns it into RESULT_FAILED.
    void* object = nullptr;
    if (hostObject) hostObject->queryInterface(&iid, &object);
    if (!object) throw std::runtime_error("host Interfaces not supported");
    return object;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Editor pins

int32_t MpGuiPinSimpleBase::notifyOwner(int32_t) {
    // The voice is ignored, and success is reported even when no notifier is set.
    if (notifier && owner) (owner->*notifier)();
    return RESULT_OK;
}

// With a null owner the pin is not registered. An index already in the owner's map keeps its first
// pin.
void MpGuiPinSimpleBase::attach(MpGuiBase* newOwner, int32_t index, MpGuiNotifier newNotifier) {
    id = index;
    owner = newOwner;
    notifier = newNotifier;
    if (owner) owner->pins.emplace(index, this);
}

// ---------------------------------------------------------------------------------------------
// MpGuiBase

MpGuiBase::MpGuiBase(IMpUnknown* hostObject) {
    // An editor is never created without the editor interface, because the constructor throws.
    editorHost = static_cast<EditorHost*>(requireHostInterface(hostObject, IID_EDITORHOST));
}

MpGuiBase::~MpGuiBase() {
    pins.clear();
}

// Only the unknown and user-interface ids succeed, each adding a reference. A null out-pointer
// fails.
int32_t MpGuiBase::queryInterface(const MpGuid* iid, void** object) {
    if (!object) return RESULT_FAILED;
    if (iid && (*iid == IID_IUNKNOWN || *iid == IID_IMPUSERINTERFACE)) {
        *object = static_cast<IMpUserInterface*>(this);
        addRef();
        return RESULT_OK;
    }
    *object = nullptr;
    return RESULT_UNSUPPORTED;
}

int32_t MpGuiBase::addRef() {
    return ++refCount;
}

// Deletes the object on reaching zero, so it must have been made with new.
int32_t MpGuiBase::release() {
    if (--refCount == 0) {
        delete this;
        return 0;
    }
    return refCount;
}

int32_t MpGuiBase::openEditor() {
    return RESULT_OK;
}

// An unknown pin fails. Otherwise the voice, size and bytes go to the pin's setRawValue, and
// exceptions become RESULT_FAILED.
int32_t MpGuiBase::setEditorPin(int32_t pin, int32_t voice, int32_t size, const void* data) {
    try {
        const auto found = pins.find(pin);
        if (found == pins.end()) return RESULT_FAILED;
        found->second->setRawValue(voice, size, data);
        return RESULT_OK;
    } catch (...) {
        return RESULT_FAILED;
    }
}

// Only runs the pin's notifier. Storing the value is the separate setEditorPin call.
int32_t MpGuiBase::notifyEditorPin(int32_t pin, int32_t voice) {
    try {
        const auto found = pins.find(pin);
        if (found == pins.end()) return RESULT_FAILED;
        found->second->notifyOwner(voice);
        return RESULT_OK;
    } catch (...) {
        return RESULT_FAILED;
    }
}

int32_t MpGuiBase::receiveMessage(int32_t, int32_t, const void*) {
    return RESULT_OK;
}

int32_t MpGuiBase::reserved7() {
    return RESULT_OK;
}

int32_t MpGuiBase::reserved8(int32_t) {
    return RESULT_OK;
}

void MpGuiBase::initEditorPin(int32_t index, MpGuiPinSimpleBase& pin, MpGuiNotifier notifier) {
    pin.initialise(this, index, notifier);
}

void MpGuiBase::sendEditorPin(const MpGuiPinSimpleBase& pin) {
    // Sends the pin's raw size and bytes under its id. Nothing is sent without an editor host.
    if (editorHost) editorHost->editorSetPin(pin.id, pin.rawSize(), pin.rawData(), 0);
}

// ---------------------------------------------------------------------------------------------
// SeGuiCompositedGfxBase

SeGuiCompositedGfxBase::SeGuiCompositedGfxBase(IMpUnknown* hostObject) : MpGuiBase(hostObject) {
    // The base constructor runs first, so both the editor and composited interfaces are required;
    // if either is missing, construction throws.
    compositedHost =
        static_cast<CompositedHost*>(requireHostInterface(hostObject, IID_COMPOSITEDHOST));
}

// Adds only the composited id. All other ids, and a null out-pointer, go to the base, which
// applies its own checks.
int32_t SeGuiCompositedGfxBase::queryInterface(const MpGuid* iid, void** object) {
    if (object && iid && *iid == IID_ISEGRAPHICSCOMPOSITED) {
        *object = static_cast<ISeGraphicsComposited*>(this);
        addRef();
        return RESULT_OK;
    }
    return MpGuiBase::queryInterface(iid, object);
}

// Forwarding to the base keeps one reference count for both interfaces.
int32_t SeGuiCompositedGfxBase::addRef() {
    return MpGuiBase::addRef();
}

int32_t SeGuiCompositedGfxBase::release() {
    return MpGuiBase::release();
}

int32_t SeGuiCompositedGfxBase::paint(DrawingContext*) {
    return RESULT_OK;
}

// Each dimension is clamped to the range 15 to 100. Example: 200 by 5 gives 100 by 15.
int32_t SeGuiCompositedGfxBase::measure(int32_t width, int32_t height, MpSize* desired) {
    if (!desired) return RESULT_FAILED;
    desired->width = std::clamp(width, 15, 100);
    desired->height = std::clamp(height, 15, 100);
    return RESULT_OK;
}

// Stores the four values in `area` in the order given.
int32_t SeGuiCompositedGfxBase::arrange(int32_t a, int32_t b, int32_t c, int32_t d) {
    area[0] = a;
    area[1] = b;
    area[2] = c;
    area[3] = d;
    return RESULT_OK;
}

int32_t SeGuiCompositedGfxBase::hostOperation6() {
    return RESULT_OK;
}
int32_t SeGuiCompositedGfxBase::hostOperation7() {
    return RESULT_OK;
}
int32_t SeGuiCompositedGfxBase::hostOperation8(int32_t, int32_t, int32_t) {
    return RESULT_OK;
}
int32_t SeGuiCompositedGfxBase::hostOperation9(int32_t, int32_t, int32_t) {
    return RESULT_OK;
}
int32_t SeGuiCompositedGfxBase::hostOperation10(int32_t, int32_t, int32_t) {
    return RESULT_OK;
}

void SeGuiCompositedGfxBase::invalidateAll() {
    if (compositedHost) compositedHost->invalidateRect(nullptr);
}

// The difference is taken in 64 bits, so `to - from` cannot overflow. It is then clamped to the
// range 0 to kMaxPanel. Example: from 10 to 4 gives 0.
int32_t SeGuiCompositedGfxBase::panelSpan(int32_t from, int32_t to) {
    const int64_t span = static_cast<int64_t>(to) - from;
    return static_cast<int32_t>(std::clamp<int64_t>(span, 0, kMaxPanel));
}

} // namespace mp
