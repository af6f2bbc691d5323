// The editors of a running patch: one per generation 3 module whose class has one, created on
// demand, with values relayed between editor pins and processor pins as the class's description
// binds them.
//
// Two threads meet here without a lock. The audio side (afterBlock, after each engine block)
// puts what bound processor outputs sent on a queue to the user-interface side; the
// user-interface side (service) hands those values to the editors (set, then notify) and sends
// what the editors set on pins bound to processor inputs through the engine's own queue, which
// the engine drains at the start of its next block. The host keeps the latest value of every
// bound output, so an editor made later starts from what its processor last sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/drawing.h"
#include "host/editor.h"
#include "host/patch.h"

namespace host {

struct EditorOptions {
    size_t queueCapacity = 256; // values each way between two services
    size_t slotBytes = 8192;    // the longest text or blob relayed
};

class PatchEditors {
  public:
    // Makes the queue to the engine: construct before the patch's first block.
    explicit PatchEditors(Patch& patch, EditorOptions options = {});
    ~PatchEditors();
    PatchEditors(const PatchEditors&) = delete;
    PatchEditors& operator=(const PatchEditors&) = delete;

    // Whether module `id`'s class has an editor.
    bool hasEditor(const std::string& id) const;
    const EditorDescription& description(const std::string& id) const;
    // The editor of module `id`, made on first use: given the values the patch stores for it
    // and the latest values of its bound outputs, opened, then notified of each. Throws
    // HostError naming the module when it has no editor or it cannot be made.
    gen3::Editor& editor(const std::string& id);

    // Audio side, after each block: what bound outputs sent in it goes on the queue to the
    // user-interface side. Allocates nothing; a value that finds no room is dropped and counted.
    void afterBlock();
    // User-interface side: relays in both directions, then paints every canvas whose editor
    // asked for it (invalidateRect).
    void service();

    // A panel for module `id`'s painting editor: measured for the size offered, arranged, and
    // painted on a surface of the size the editor answered whenever it asks. Throws HostError
    // for an editor that does not paint.
    drawing::Surface& canvas(const std::string& id, int32_t width, int32_t height);
    // Paints it now (a panel the host shows for the first time).
    void paint(const std::string& id);

    // The editor pin values the patch stores: every pin that holds a value, except those that
    // processor outputs feed; for an editor never made, what the patch stored.
    std::vector<std::pair<std::string, EditorValue>> state(const std::string& id) const;
    // Every pin's value by name, in index order (null where the host holds none).
    std::vector<std::pair<std::string, std::optional<EditorValue>>>
    values(const std::string& id) const;

    // Values dropped for want of room in either queue.
    int64_t dropped() const { return droppedToEditors_.load() + droppedToEngine_; }

  private:
    struct Slot;
    Slot& slot(const std::string& id);
    const Slot& slot(const std::string& id) const;
    void relaySent(Slot& slot);

    Patch& patch_;
    EditorOptions options_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::map<std::string, size_t> byId_;
    std::unique_ptr<ValueQueue> toEditors_;
    ValueQueue* toEngine_ = nullptr;
    std::atomic<int64_t> droppedToEditors_{0}; // counted on the audio side
    int64_t droppedToEngine_ = 0;              // counted on the user-interface side
};

// An editor pin's value from its bytes, by the pin's type; and back (numbers clamped and
// rounded to the type, texts in UTF-8 outside and UTF-16 in the pin).
EditorValue editorValueOf(PinType type, std::span<const uint8_t> bytes);
std::vector<uint8_t> editorBytesOf(PinType type, const EditorValue& value);

} // namespace host
