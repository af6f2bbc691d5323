// Impulse measurements of a module or a patch on the host layer.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "host/engine.h"
#include "host/patch.h"

namespace response {

// A freshly built network: the input the impulse enters and the output that is heard.
struct Rig {
    std::unique_ptr<host::SharedStore> store; // library rigs own their store and engine
    std::unique_ptr<host::Engine> ownEngine;
    std::unique_ptr<host::Patch> patch; // patch rigs keep the patch alive
    host::Engine* engine = nullptr;
    int32_t inNode = 0, inPin = 0, outNode = 0, outPin = 0;
};
using RigFactory = std::function<Rig()>;

struct Measurement {
    std::vector<double> impulse; // response to a unit impulse (buffer units in and out)
    bool finite = true;
    double tailDb = -200.0; // energy of the last eighth relative to the whole, dB
};

// Feeds a streaming input that carries one impulse of +amplitude, then (in a second, fresh
// rig) of -amplitude (buffer units), and keeps half their difference: any output that does not
// follow the input's sign (a DC offset, even-order distortion) cancels.
Measurement measureImpulse(const RigFactory& make, double amplitude, int64_t samples);

} // namespace response
