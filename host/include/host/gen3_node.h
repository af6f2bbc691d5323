// Generation 3 libraries in the patch engine: their description files and a node that drives
// one processor instance.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/gen3.h"
#include "host/node.h"

namespace host {

// An editor's pins and how the host relays values between them and the processor's pins: a
// binding to a processor output feeds the editor pin, one to a processor input is fed by it.
struct EditorPinDescription {
    std::string name;
    PinType type = PinType::Unknown; // Int, Float, Text or Blob
    std::string defaultText;
};

struct EditorBinding {
    int32_t editorPin = 0;
    int32_t processorPin = 0;
};

struct EditorDescription {
    std::vector<EditorPinDescription> pins;
    std::vector<EditorBinding> bindings;

    // Index of the pin named `name`, or -1.
    int32_t findPin(const std::string& name) const;
};

struct Gen3Class {
    std::string classId;
    ModuleDescription description;
    std::optional<EditorDescription> editor; // a class with an editor
};

// The description file beside a library: "Name.so" -> "Name.json".
std::filesystem::path descriptionFileOf(const std::filesystem::path& library);
// Throws HostError naming the file and the JSON path of a fault.
std::vector<Gen3Class> readGen3Descriptions(const std::filesystem::path& file);

// The pin layout a processor of a described class is driven with (see also
// CatalogEntry::pinSpecs).
std::vector<gen3::PinSpec> pinSpecsOf(const ModuleDescription& description);

class Gen3Node : public Node {
  public:
    // Throws HostError when the class cannot be created.
    Gen3Node(std::shared_ptr<gen3::Library> library, const Gen3Class& cls, EngineContext& context,
             bool recordCalls = false);

    const ModuleDescription& description() const override { return description_; }
    float* inputBuffer(int32_t pin) override;
    const float* outputBuffer(int32_t pin) const override;
    void setInitialValue(int32_t pin, const Value& value) override;
    void queue(const InputEvent& event) override;
    Value inputValue(int32_t pin) const override;
    void open() override;
    void runBlock(int32_t frames) override;
    const std::vector<OutputEvent>& outputEvents() const override { return events_; }
    bool outputStreaming(int32_t pin) const override;

    // Whatever is done to the instance directly may wake it.
    gen3::Instance& instance() {
        setIdle(false);
        return *instance_;
    }

  private:
    // The bytes a value takes on a control pin, in `encoded_` (empty when they do not fit).
    std::span<const uint8_t> encode(int32_t pin, const EventValue& value);
    // An output's bytes as a value; texts become UTF-8 in `textOut_`.
    EventValue decode(int32_t pin, const gen3::ByteView& bytes);
    void fillConstant(int32_t pin, double volts, int32_t from);

    EngineContext& context_;
    ModuleDescription description_;
    std::unique_ptr<gen3::Instance> instance_;
    std::vector<OutputEvent> events_;
    std::vector<ConstantInput> constants_; // unconnected audio inputs
    std::vector<uint8_t> encoded_;         // room for one encoded value (fixed capacity)
    ByteArena textOut_;                    // output texts of the last block, in UTF-8
    bool started_ = false;
};

} // namespace host
