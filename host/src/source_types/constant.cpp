// "constant": a voltage on "Out"; its input "Value" can be automated.
#include "host/source_types.h"
#include "host/sources.h"

namespace host {
namespace {

std::unique_ptr<Node> make(SourceReader& r) {
    r.onlyFields({"value"});
    double volts = r.number("value", 0.0);
    if (!r.context()) return nullptr;
    return std::make_unique<ConstantSource>(*r.context(), volts);
}

const bool registered = registerSourceType("constant", make);

} // namespace
} // namespace host
