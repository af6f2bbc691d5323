// Feeding a module's input from a function of the sample clock, through a host source.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "host/engine.h"
#include "host/sources.h"

using Signal = std::function<float(int64_t)>;

// A streaming (or static) source playing `signal`, wired into `pin` of `node`; returns it.
inline host::FunctionSource& feedSignal(host::Engine& engine, int32_t node, int32_t pin,
                                        Signal signal, bool streaming = true) {
    auto fill = [signal](int64_t clock, float* o, int32_t frames) {
        for (int32_t i = 0; i < frames; ++i)
            o[i] = signal(clock + i);
    };
    int32_t id =
        engine.add(std::make_unique<host::FunctionSource>(engine.context(), fill, streaming));
    engine.connect(id, 0, node, pin);
    return engine.nodeAs<host::FunctionSource>(id);
}
