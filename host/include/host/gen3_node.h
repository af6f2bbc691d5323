// Generation 3 libraries in the patch engine: their description files and a node that drives
// one processor instance.
#pragma once

#include <memory>
#include <vector>

#include "host/gen3.h"
#include "host/node.h"

namespace host {

struct Gen3Class {
    std::string classId;
    ModuleDescription description;
};

// The description file beside a library: "Name.so" -> "Name.json".
std::filesystem::path descriptionFileOf(const std::filesystem::path& library);
// Throws HostError naming the file and the JSON path of a fault.
std::vector<Gen3Class> readGen3Descriptions(const std::filesystem::path& file);

// The pin layout a processor of a described class is driven with.
std::vector<gen3::PinSpec> pinSpecsOf(const ModuleDescription& description);
// The pin layout of a class described beside a library (the first class when no id is given).
// Throws HostError when the description cannot be read or holds no such class.
std::vector<gen3::PinSpec> describedPins(const std::filesystem::path& library,
                                         const std::string& classId = {});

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
    void open() override;
    void runBlock(int32_t frames) override;
    const std::vector<OutputEvent>& outputEvents() const override { return events_; }
    bool outputStreaming(int32_t pin) const override;

    gen3::Instance& instance() { return *instance_; }

  private:
    std::vector<uint8_t> encode(int32_t pin, const Value& value) const;
    Value decode(int32_t pin, const std::vector<uint8_t>& bytes) const;
    void fillConstant(int32_t pin, const Value& value, int32_t from);

    EngineContext& context_;
    ModuleDescription description_;
    std::unique_ptr<gen3::Instance> instance_;
    std::vector<OutputEvent> events_;
    std::vector<float> constants_; // audio inputs: the value an unconnected input holds
    std::vector<bool> refill_;
    bool started_ = false;
};

} // namespace host
