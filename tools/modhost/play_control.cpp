/*
 * Turns control lines and OSC messages into queued input changes for a playing patch.
 * ControlLines::line and OscControl::handle each parse their input into a pin name and a
 * host::WrittenValue or a ramp, then call queueChange or queueRamp. Those resolve the pin against
 * the patch, fan the change out to every voice copy of the module, and push it onto the given
 * ValueQueue. A failure comes back as text, which each caller prints on standard error behind
 * clearLine. OscControl's handler runs on the liblo server thread, so its only flag for the main
 * loop, quit_, is atomic, and saves go through the SaveRequest callback.
 */
#include "play_control.h"

#include <lo/lo.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

// Decided once: on a terminal the result is a carriage return plus clear-to-end-of-line, so the
// message overwrites the status line. Otherwise it is empty, so redirected output gets no escape
// codes.
const char* clearLine() {
    static const bool terminal = isatty(STDERR_FILENO);
    return terminal ? "\r\033[K" : "";
}

namespace {

// The input "module.Pin" takes `value`: where it is, on each copy of a voice chain's module, and
// the value as the input holds it. Throws host::HostError when it cannot.
host::PinValue resolve(host::Patch& patch, const std::string& pin, const host::WrittenValue& value,
                       std::vector<int32_t>& nodes) {
    host::PinValue v = host::resolveInputValue(patch, pin, value);
    // The module id is the text before the first '.': "osc.Freq" looks up "osc". A module with
    // voice copies gets all of them, and any other module gets only its resolved node.
    const auto copies = patch.voiceNodes.find(pin.substr(0, pin.find('.')));
    nodes = copies == patch.voiceNodes.end() ? std::vector<int32_t>{v.node} : copies->second;
    return v;
}

// A patch's error without the patch file's name, which says nothing here.
std::string reason(const host::Patch& patch, const host::HostError& e) {
    // The prefix test (rfind at position 0) strips "FILE: " only when the message starts with it.
    std::string message = e.what();
    const std::string file = patch.file.string() + ": ";
    return message.rfind(file, 0) == 0 ? message.substr(file.size()) : message;
}

const std::string kFull = "the change does not fit the control queue (full, or too long)";

} // namespace

// Returns an empty string when every copy was queued.
std::string queueChange(host::Patch& patch, host::ValueQueue& queue, const std::string& pin,
                        const host::WrittenValue& value) {
    host::PinValue v;
    std::vector<int32_t> nodes;
    try {
        v = resolve(patch, pin, value, nodes);
    } catch (const host::HostError& e) {
        return reason(patch, e);
    }
    bool queued = true;
    // Each push is made before `queued` is combined, so a full queue for one copy does not skip
    // the others; it only turns the result into kFull.
    for (int32_t node : nodes) {
        if (const auto* d = std::get_if<double>(&v.value))
            queued = queue.push(node, v.pin, *d) && queued;
        else if (const auto* s = std::get_if<std::string>(&v.value))
            queued = queue.pushText(node, v.pin, *s) && queued;
    }
    return queued ? std::string() : kFull;
}

std::string queueRamp(host::Patch& patch, host::ValueQueue& queue, const std::string& pin,
                      double volts, double seconds) {
    // A NaN time fails the range test, because both of its comparisons are false.
    if (!std::isfinite(volts)) return "the ramp's target must be a number of volts";
    if (!(seconds >= 0.0 && seconds <= 86400.0))
        return "the ramp's time must be from 0 to 86400 seconds";
    host::PinValue v;
    std::vector<int32_t> nodes;
    try {
        v = resolve(patch, pin, volts, nodes);
    } catch (const host::HostError& e) {
        return reason(patch, e);
    }
    // The pin's type is checked on the node the pin resolved to. An audio pin without an input
    // buffer is reported as an input of a source.
    host::Node& node = patch.engine().node(v.node);
    const host::PinType type = node.description().pins[static_cast<size_t>(v.pin)].type;
    if (type != host::PinType::Audio || !node.inputBuffer(v.pin))
        return std::string("only audio inputs of modules ramp; \"") + pin + "\" is a" +
               (type == host::PinType::Audio
                    ? "n audio input of a source"
                    : " " + std::string(host::pinTypeName(type)) + " input") +
               " (`set` changes it at once)";
    // 0.5 s at 48000 Hz gives 24000 frames. A time that rounds to 0 frames becomes a plain push,
    // which changes the value at once.
    const auto frames = static_cast<int64_t>(std::llround(seconds * patch.sampleRate));
    bool queued = true;
    for (int32_t n : nodes)
        queued =
            (frames > 0 ? queue.pushRamp(n, v.pin, volts, frames) : queue.push(n, v.pin, volts)) &&
            queued;
    return queued ? std::string() : kFull;
}

namespace {

// A number as a line writes it; false for anything else.
bool numberIn(const std::string& text, double& number) {
    // The whole text must be a finite number: "3.5" passes, while "3.5V", "", "inf" and "nan"
    // fail.
    char* end = nullptr;
    number = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && std::isfinite(number);
}

} // namespace

bool ControlLines::line(const std::string& text) {
    // Every line counts, including blank and comment lines, so error messages give the line's
    // position in the input.
    ++number_;
    std::istringstream in(text);
    std::string command;
    in >> command;
    if (command.empty() || command[0] == '#') return true;
    if (command == "quit" || command == "exit") return false;
    if (command == "help") {
        std::cout << "commands: set module.Pin VALUE | ramp module.Pin VOLTS SECONDS | save FILE | "
                     "quit\n"
                  << std::flush;
        return true;
    }
    if (command == "ramp") {
        std::string pin, target, seconds, extra;
        in >> pin >> target >> seconds >> extra;
        double volts = 0.0, time = 0.0;
        if (seconds.empty() || !extra.empty() || !numberIn(target, volts) ||
            !numberIn(seconds, time)) {
            fail("expected `ramp module.Pin VOLTS SECONDS` (two numbers)");
            return true;
        }
        const std::string why = queueRamp(patch_, queue_, pin, volts, time);
        if (!why.empty()) fail(why);
        return true;
    }
    if (command != "set" && command != "save") {
        fail("unknown command \"" + command + "\" (set, ramp, save, quit, help)");
        return true;
    }
    // Spaces and tabs are removed at both ends, and a trailing '\r' as well, so lines ending in
    // CRLF work.
    auto trimmed = [](const std::string& text) {
        const size_t first = text.find_first_not_of(" \t");
        const size_t last = text.find_last_not_of(" \t\r");
        return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    };
    if (command == "save") {
        std::string file;
        // The file name is the rest of the line, so it may contain spaces.
        std::getline(in, file);
        file = trimmed(file);
        if (file.empty())
            fail("expected `save FILE`");
        else if (!save_)
            fail("saving is not available here");
        else if (const std::string why = save_(file); !why.empty())
            fail(why);
        return true;
    }
    std::string pin, rest;
    in >> pin;
    // The value is the rest of the line, so a text value may contain spaces.
    std::getline(in, rest);
    rest = trimmed(rest);
    if (pin.empty() || rest.empty()) {
        fail("expected `set module.Pin VALUE`");
        return true;
    }
    host::WrittenValue written = rest;
    double number = 0.0;
    // A number wins, then true or false: "1" becomes 1.0, "true" becomes a boolean, and "sine
    // wave" stays text.
    if (numberIn(rest, number))
        written = number;
    else if (rest == "true" || rest == "false")
        written = rest == "true";
    const std::string why = queueChange(patch_, queue_, pin, written);
    if (!why.empty()) fail(why);
    return true;
}

void ControlLines::fail(const std::string& message) const {
    std::cerr << clearLine() << "modhost: control line " << number_ << ": " << message << "\n";
}

namespace {

// The error handler given to liblo; `number` is liblo's error code.
void oscError(int number, const char* message, const char* where) {
    std::cerr << clearLine() << "modhost: OSC: " << (message ? message : "error") << " "
              << (where ? where : "") << " (" << number << ")\n";
}

// An OSC argument as a patch would write the value; false for a type that carries none. The
// arguments sit at 4-byte steps in the message: read as bytes, never through the union.
bool written(char type, const lo_arg* a, host::WrittenValue& out) {
    // Each case copies the argument's bytes into a value of the matching type.
    const auto* bytes = reinterpret_cast<const char*>(a);
    auto read = [bytes](auto value) {
        std::memcpy(&value, bytes, sizeof value);
        return value;
    };
    switch (type) {
    case 'f':
        out = static_cast<double>(read(float{}));
        return true;
    case 'd':
        out = read(double{});
        return true;
    case 'i':
        out = static_cast<double>(read(int32_t{}));
        return true;
    case 'h':
        out = static_cast<double>(read(int64_t{}));
        return true;
    case 'T':
        out = true;
        return true;
    case 'F':
        out = false;
        return true;
    case 's':
    case 'S':
        // A string argument is read in place as NUL-terminated text.
        out = std::string(bytes);
        return true;
    default:
        return false;
    }
}

} // namespace

// A null path and type spec make the one handler receive every message, with this object as its
// data. The handler can run from lo_server_thread_start on.
OscControl::OscControl(const std::string& port, host::Patch& patch, host::ValueQueue& queue,
                       SaveRequest save)
    : patch_(patch), queue_(queue), save_(std::move(save)) {
    lo_server_thread server = lo_server_thread_new(port.c_str(), oscError);
    if (!server) throw PlayError("cannot open the OSC port " + port);
    server_ = server;
    lo_server_thread_add_method(server, nullptr, nullptr, handle, this);
    lo_server_thread_start(server);
}

// Freeing the server thread also stops it, so no handler call follows the destruction.
OscControl::~OscControl() {
    lo_server_thread_free(static_cast<lo_server_thread>(server_));
}

// Returns 0 for every message, so liblo treats each one as handled.
int OscControl::handle(const char* path, const char* types, lo_arg** argv, int argc, lo_message,
                       void* data) {
    auto* self = static_cast<OscControl*>(data);
    const std::string address = path;
    if (address == "/quit") {
        self->quit_ = true;
        return 0;
    }
    if (address == "/save") {
        // The argument count is checked before types[0] is read, and a save is asked for only with
        // exactly one string argument.
        const std::string why =
            argc != 1 || (types[0] != 's' && types[0] != 'S') ? "expected a file name"
            : !self->save_                                    ? "saving is not available here"
                           : self->save_(reinterpret_cast<const char*>(argv[0]));
        if (!why.empty()) std::cerr << clearLine() << "modhost: OSC /save: " << why << "\n";
        return 0;
    }
    std::string pin;
    int first = 0;
    if (address == "/ramp") {
        host::WrittenValue volts, seconds;
        // Both numbers must come out as doubles: types f, d, i and h pass, while T, F and strings
        // are refused.
        if (argc != 3 || (types[0] != 's' && types[0] != 'S') ||
            !written(types[1], argv[1], volts) || !written(types[2], argv[2], seconds) ||
            !std::holds_alternative<double>(volts) || !std::holds_alternative<double>(seconds)) {
            std::cerr << clearLine()
                      << "modhost: OSC /ramp: expected a pin name (\"module.Pin\"), volts and "
                         "seconds\n";
            return 0;
        }
        const std::string why =
            queueRamp(self->patch_, self->queue_, reinterpret_cast<const char*>(argv[0]),
                      std::get<double>(volts), std::get<double>(seconds));
        if (!why.empty()) std::cerr << clearLine() << "modhost: OSC /ramp: " << why << "\n";
        return 0;
    }
    if (address == "/set") {
        // Only the pin name is checked here; the count of exactly one value is checked below.
        if (argc < 2 || (types[0] != 's' && types[0] != 'S')) {
            std::cerr << clearLine()
                      << "modhost: OSC /set: expected a pin name (\"module.Pin\") and a value\n";
            return 0;
        }
        pin = reinterpret_cast<const char*>(argv[0]);
        first = 1;
    } else {
        // "/module/Pin": the first slash ends the module's id.
        const size_t slash = address.find('/', 1);
        if (slash == std::string::npos) {
            std::cerr << clearLine() << "modhost: OSC " << address
                      << ": expected /module/Pin or /set\n";
            return 0;
        }
        // "/osc/Freq" becomes "osc.Freq", and "/osc/sub/Freq" becomes "osc.sub/Freq".
        pin = address.substr(1, slash - 1) + "." + address.substr(slash + 1);
    }
    host::WrittenValue value;
    // Exactly one value must follow the pin, and its type must carry a value.
    if (argc != first + 1 || !written(types[first], argv[first], value)) {
        std::cerr << clearLine() << "modhost: OSC " << address
                  << ": expected one value (a number, true, false "
                  << "or a text)\n";
        return 0;
    }
    const std::string why = queueChange(self->patch_, self->queue_, pin, value);
    if (!why.empty()) std::cerr << clearLine() << "modhost: OSC " << address << ": " << why << "\n";
    return 0;
}
