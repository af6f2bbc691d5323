/*
 * Links each module's processor in a running patch with an editor object of its class, converting
 * pin values between raw bytes and EditorValue. The constructor builds a Slot for every Gen3 node
 * whose class describes an editor. editor() creates editors lazily and seeds them from class
 * defaults, then the document, then the latest processor outputs. afterBlock copies bound output
 * events into an owned queue. service drains that queue into the editors, relays what each editor
 * sent to the engine's producer queue, and repaints panels made by canvas(). state() and values()
 * read the current editor pin values back.
 */
#include "host/editors.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "host/gen3_node.h"

namespace host {

namespace {

// Copies size bytes of an object as they lie in memory.
std::vector<uint8_t> raw(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    return {bytes, bytes + size};
}

} // namespace

// Numbers are read in the machine's own byte order. An Int or Float given the wrong number of
// bytes reads as 0 rather than failing. Text is UTF-16 code units, so an odd trailing byte is
// dropped before conversion to UTF-8. Any other pin type keeps the raw bytes as a blob.
EditorValue editorValueOf(PinType type, std::span<const uint8_t> bytes) {
    switch (type) {
    case PinType::Int: {
        int32_t v = 0;
        if (bytes.size() == sizeof v) std::memcpy(&v, bytes.data(), sizeof v);
        return static_cast<double>(v);
    }
    case PinType::Float: {
        float v = 0.0f;
        if (bytes.size() == sizeof v) std::memcpy(&v, bytes.data(), sizeof v);
        return static_cast<double>(v);
    }
    case PinType::Text: {
        std::u16string text(bytes.size() / 2, u'\0');
        if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
        return gen3::toUtf8(text);
    }
    default:
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
}

// Inverse of editorValueOf. A value of the wrong variant for the pin type gives 0, empty text or
// no bytes.
std::vector<uint8_t> editorBytesOf(PinType type, const EditorValue& value) {
    const double* number = std::get_if<double>(&value);
    switch (type) {
    case PinType::Int: {
        const double d = number ? std::round(*number) : 0.0;
        // Rounds, then clamps into int32 so the cast never overflows: 3.5 gives 4, -3e9 gives
        // INT32_MIN, 5e9 gives INT32_MAX, and NaN, the only value for which d != d, gives 0.
        const int32_t v = !(d >= -2147483648.0) ? (d == d ? std::numeric_limits<int32_t>::min() : 0)
                          : d >= 2147483647.0   ? std::numeric_limits<int32_t>::max()
                                                : static_cast<int32_t>(d);
        return raw(&v, sizeof v);
    }
    case PinType::Float: {
        const float v = number ? static_cast<float>(*number) : 0.0f;
        return raw(&v, sizeof v);
    }
    case PinType::Text: {
        const std::string* text = std::get_if<std::string>(&value);
        // The UTF-16 units are written without a terminator.
        const std::u16string wide = text ? gen3::toUtf16(*text) : std::u16string();
        return raw(wide.data(), wide.size() * sizeof(char16_t));
    }
    default: {
        const auto* bytes = std::get_if<std::vector<uint8_t>>(&value);
        return bytes ? *bytes : std::vector<uint8_t>();
    }
    }
}

// Per-module editor state, kept by PatchEditors in slots_ and found by id through byId_.
struct PatchEditors::Slot {
    std::string id;
    int32_t node = 0;
    // Points into patch_.document.modules, so that vector must not be resized while this object
    // lives.
    const ModuleEntry* entry = nullptr;
    const Gen3Class* cls = nullptr;
    std::shared_ptr<gen3::Library> library;
    // The processor instance whose output events afterBlock reads.
    gen3::Instance* instance = nullptr;
    std::vector<bool> outputBound; // by processor pin: feeds an editor pin
    std::vector<bool> fedByOutput; // by editor pin
    // Stored even while no editor is open, so a later editor() starts from the processor's last
    // output.
    std::vector<std::optional<std::vector<uint8_t>>> latest; // by editor pin, from outputs
    // Null until editor() succeeds; surface stays null until canvas() is called.
    std::unique_ptr<gen3::Editor> editor;
    std::unique_ptr<drawing::Surface> surface;

    const EditorDescription& description() const { return *cls->editor; }
};

PatchEditors::PatchEditors(Patch& patch, EditorOptions options) : patch_(patch), options_(options) {
    // toEditors_ is owned here. toEngine_ is a producer registered on the engine, which keeps it,
    // so only a pointer is held.
    toEditors_ = std::make_unique<ValueQueue>(options_.queueCapacity, options_.slotBytes);
    toEngine_ = &patch_.engine().addProducer(options_.queueCapacity, options_.slotBytes);
    for (const ModuleEntry& m : patch_.document.modules) {
        auto node = patch_.nodes.find(m.id);
        // Modules without a node, whose node is not a Gen3Node, or whose class has no editor get
        // no slot. slot() later reports them with a HostError.
        if (node == patch_.nodes.end()) continue;
        auto* gen3Node = dynamic_cast<Gen3Node*>(&patch_.engine().node(node->second));
        if (!gen3Node) continue;
        CatalogEntry& library = patch_.catalog().open(patch_.catalog().resolve(m.library));
        const Gen3Class& cls = library.findClass(m.classId);
        if (!cls.editor) continue;
        auto slot = std::make_unique<Slot>();
        slot->id = m.id;
        slot->node = node->second;
        slot->entry = &m;
        slot->cls = &cls;
        slot->library = library.gen3();
        slot->instance = &gen3Node->instance();
        slot->outputBound.assign(cls.description.pins.size(), false);
        slot->fedByOutput.assign(cls.editor->pins.size(), false);
        slot->latest.resize(cls.editor->pins.size());
        // Only bindings to processor outputs are marked here; bindings to processor inputs are
        // followed by relaySent.
        for (const EditorBinding& b : cls.editor->bindings)
            if (cls.description.pins[static_cast<size_t>(b.processorPin)].direction ==
                Direction::Out) {
                slot->outputBound[static_cast<size_t>(b.processorPin)] = true;
                slot->fedByOutput[static_cast<size_t>(b.editorPin)] = true;
            }
        // The slot's index also serves as the node number in toEditors_ messages, which service
        // uses to find the slot again.
        byId_[m.id] = slots_.size();
        slots_.push_back(std::move(slot));
    }
}

PatchEditors::~PatchEditors() = default;

bool PatchEditors::hasEditor(const std::string& id) const {
    return byId_.count(id) != 0;
}

PatchEditors::Slot& PatchEditors::slot(const std::string& id) {
    // Delegates to the const lookup; the result may be mutated because *this is not const.
    return const_cast<Slot&>(std::as_const(*this).slot(id));
}

const PatchEditors::Slot& PatchEditors::slot(const std::string& id) const {
    auto it = byId_.find(id);
    if (it == byId_.end())
        throw HostError("module \"" + id + "\": " +
                        (patch_.nodes.count(id) ? "its class has no editor" : "no such module"));
    return *slots_[it->second];
}

const EditorDescription& PatchEditors::description(const std::string& id) const {
    return slot(id).description();
}

// Creates the editor on the first call and returns the same object afterwards.
gen3::Editor& PatchEditors::editor(const std::string& id) {
    Slot& s = slot(id);
    if (s.editor) return *s.editor;
    const EditorDescription& d = s.description();
    gen3::EditorSettings settings;
    settings.baseFolder = patch_.engine().context().baseDir;
    settings.confineFiles = patch_.engine().context().confineFiles;
    try {
        auto editor =
            std::make_unique<gen3::Editor>(s.library, gen3::toUtf16(s.cls->classId), settings);
        std::vector<bool> given(d.pins.size(), false);
        // Records which pins the editor accepted, so that only those are notified after opening.
        auto give = [&](int32_t pin, const std::vector<uint8_t>& bytes) {
            if (editor->set(pin, bytes) == mp::RESULT_OK) given[static_cast<size_t>(pin)] = true;
        };
        // Class defaults come first. Non-text defaults are parsed with strtod, so non-numeric text
        // gives 0, and a blob pin's default becomes a number, which editorBytesOf turns into zero
        // bytes.
        for (size_t i = 0; i < d.pins.size(); ++i)
            if (!d.pins[i].defaultText.empty()) {
                const PinType type = d.pins[i].type;
                const EditorValue v =
                    type == PinType::Text
                        ? EditorValue(d.pins[i].defaultText)
                        : EditorValue(std::strtod(d.pins[i].defaultText.c_str(), nullptr));
                give(static_cast<int32_t>(i), editorBytesOf(type, v));
            }
        // Document values override the defaults; names the description does not know are skipped.
        for (const auto& [name, value] : s.entry->editor) {
            const int32_t pin = d.findPin(name);
            if (pin >= 0) give(pin, editorBytesOf(d.pins[static_cast<size_t>(pin)].type, value));
        }
        // The processor's latest outputs override both.
        for (size_t i = 0; i < s.latest.size(); ++i)
            if (s.latest[i]) give(static_cast<int32_t>(i), *s.latest[i]);
        editor->open();
        // Pins are notified only after open(), and only those whose set() succeeded.
        for (size_t i = 0; i < given.size(); ++i)
            if (given[i]) editor->notify(static_cast<int32_t>(i));
        // The editor is moved in only after open and notify succeed. If a gen3::Error is thrown,
        // s.editor stays null and the next call tries again.
        s.editor = std::move(editor);
    } catch (const gen3::Error& e) {
        throw HostError("module \"" + id + "\": " + e.what());
    }
    // Forwards anything the editor sent while it was opening.
    relaySent(s);
    return *s.editor;
}

// Queues only Value events on output pins that an editor binds, each tagged with its slot index.
// When the queue is full, the event is dropped and counted in an atomic, and latest keeps its
// older bytes.
void PatchEditors::afterBlock() {
    for (size_t i = 0; i < slots_.size(); ++i) {
        const Slot& s = *slots_[i];
        for (const gen3::RecordedOutput& out : s.instance->outputEvents()) {
            if (out.kind != gen3::RecordedOutput::Kind::Value || out.pin < 0 ||
                static_cast<size_t>(out.pin) >= s.outputBound.size() ||
                !s.outputBound[static_cast<size_t>(out.pin)])
                continue;
            if (!toEditors_->pushBytes(static_cast<int32_t>(i), out.pin, out.data.data(),
                                       out.data.size()))
                droppedToEditors_.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void PatchEditors::service() {
    // Each change goes to every editor pin bound to that processor pin. latest is updated even
    // when no editor is open.
    toEditors_->drain([this](const ValueQueue::Change& c) {
        Slot& s = *slots_[static_cast<size_t>(c.node)];
        const std::span<const uint8_t> bytes(c.value.data, c.value.size);
        for (const EditorBinding& b : s.description().bindings) {
            if (b.processorPin != c.pin) continue;
            s.latest[static_cast<size_t>(b.editorPin)].emplace(bytes.begin(), bytes.end());
            if (s.editor) s.editor->deliver(b.editorPin, bytes);
        }
    });
    // Relays and repaints happen only for open editors. A repaint also needs a surface from
    // canvas() and a paint the editor reports as pending.
    for (auto& s : slots_) {
        if (!s->editor) continue;
        relaySent(*s);
        if (s->surface && s->editor->paintPending()) paint(s->id);
    }
}

// Each value sent since the last call goes to every processor input bound to that editor pin,
// converted by the processor pin's type and pushed as a number, a text or bytes. Sends bound to
// processor outputs are ignored. When the engine queue is full, the value is dropped and counted.
void PatchEditors::relaySent(Slot& s) {
    const ModuleDescription& processor = s.cls->description;
    for (const gen3::EditorSend& sent : s.editor->takeSent()) {
        for (const EditorBinding& b : s.description().bindings) {
            if (b.editorPin != sent.pin) continue;
            const PinDescription& p = processor.pins[static_cast<size_t>(b.processorPin)];
            if (p.direction != Direction::In) continue;
            const EditorValue v = editorValueOf(p.type, sent.data);
            bool queued = false;
            if (const double* n = std::get_if<double>(&v))
                queued = toEngine_->push(s.node, b.processorPin, *n);
            else if (const std::string* t = std::get_if<std::string>(&v))
                queued = toEngine_->pushText(s.node, b.processorPin, *t);
            else if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&v))
                queued = toEngine_->pushBytes(s.node, b.processorPin, bytes->data(), bytes->size());
            if (!queued) ++droppedToEngine_;
        }
    }
}

// Opens the editor if needed and asks for its size given the requested one, rejecting sizes
// outside 1 to 32767 per side. A new surface replaces any previous one, and the first paint
// happens here.
drawing::Surface& PatchEditors::canvas(const std::string& id, int32_t width, int32_t height) {
    Slot& s = slot(id);
    gen3::Editor& e = editor(id);
    if (!e.graphics()) throw HostError("module \"" + id + "\": its editor does not paint");
    const mp::MpSize size = e.measure(width, height);
    if (size.width < 1 || size.height < 1 || size.width > 32767 || size.height > 32767)
        throw HostError("module \"" + id + "\": its editor asks for a panel of " +
                        std::to_string(size.width) + " x " + std::to_string(size.height));
    e.arrange(size.width, size.height);
    s.surface = std::make_unique<drawing::Surface>(size.width, size.height);
    paint(id);
    return *s.surface;
}

void PatchEditors::paint(const std::string& id) {
    Slot& s = slot(id);
    // Does nothing until both an editor and a surface exist.
    if (!s.editor || !s.surface) return;
    drawing::Context context(s.surface.get());
    s.editor->paint(context);
}

std::vector<std::pair<std::string, EditorValue>> PatchEditors::state(const std::string& id) const {
    const Slot& s = slot(id);
    // Before the editor opens, the document's saved values are returned unchanged. Afterwards the
    // live values are used, leaving out pins without a value and pins fed by processor outputs.
    if (!s.editor) return s.entry->editor;
    std::vector<std::pair<std::string, EditorValue>> out;
    auto all = values(id);
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].second && !s.fedByOutput[i])
            out.emplace_back(std::move(all[i].first), std::move(*all[i].second));
    return out;
}

std::vector<std::pair<std::string, std::optional<EditorValue>>>
PatchEditors::values(const std::string& id) const {
    const Slot& s = slot(id);
    std::vector<std::pair<std::string, std::optional<EditorValue>>> out;
    // Empty when no editor is open. Otherwise the result holds one pair per described pin in
    // description order, with nullopt where the editor holds no value.
    if (!s.editor) return out;
    const EditorDescription& d = s.description();
    for (size_t i = 0; i < d.pins.size(); ++i) {
        const std::vector<uint8_t>* bytes = s.editor->value(static_cast<int32_t>(i));
        out.emplace_back(d.pins[i].name,
                         bytes ? std::optional<EditorValue>(editorValueOf(d.pins[i].type, *bytes))
                               : std::nullopt);
    }
    return out;
}

} // namespace host
