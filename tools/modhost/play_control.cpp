#include "play_control.h"

#include <lo/lo.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

const char* clearLine() {
    static const bool terminal = isatty(STDERR_FILENO);
    return terminal ? "\r\033[K" : "";
}

std::string queueChange(host::Patch& patch, host::ValueQueue& queue, const std::string& pin,
                        const host::WrittenValue& value) {
    host::PinValue v;
    try {
        v = host::resolveInputValue(patch, pin, value);
    } catch (const host::HostError& e) {
        // The message starts with the patch file's name, which says nothing here.
        std::string message = e.what();
        const std::string file = patch.file.string() + ": ";
        return message.rfind(file, 0) == 0 ? message.substr(file.size()) : message;
    }
    bool queued = false;
    if (const auto* d = std::get_if<double>(&v.value))
        queued = queue.push(v.node, v.pin, *d);
    else if (const auto* s = std::get_if<std::string>(&v.value))
        queued = queue.pushText(v.node, v.pin, *s);
    return queued ? std::string() : "the change does not fit the control queue (full, or too long)";
}

bool ControlLines::line(const std::string& text) {
    ++number_;
    std::istringstream in(text);
    std::string command;
    in >> command;
    if (command.empty() || command[0] == '#') return true;
    if (command == "quit" || command == "exit") return false;
    if (command == "help") {
        std::cout << "commands: set module.Pin VALUE | save FILE | quit\n" << std::flush;
        return true;
    }
    if (command == "ramp") {
        fail("ramps are not available in this build yet; `set` changes a value at once");
        return true;
    }
    if (command != "set" && command != "save") {
        fail("unknown command \"" + command + "\" (set, save, quit, help)");
        return true;
    }
    auto trimmed = [](const std::string& text) {
        const size_t first = text.find_first_not_of(" \t");
        const size_t last = text.find_last_not_of(" \t\r");
        return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    };
    if (command == "save") {
        std::string file;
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
    std::getline(in, rest);
    rest = trimmed(rest);
    if (pin.empty() || rest.empty()) {
        fail("expected `set module.Pin VALUE`");
        return true;
    }
    host::WrittenValue written = rest;
    char* end = nullptr;
    const double number = std::strtod(rest.c_str(), &end);
    if (end && *end == '\0' && std::isfinite(number))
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

void oscError(int number, const char* message, const char* where) {
    std::cerr << clearLine() << "modhost: OSC: " << (message ? message : "error") << " "
              << (where ? where : "") << " (" << number << ")\n";
}

// An OSC argument as a patch would write the value; false for a type that carries none.
bool written(char type, const lo_arg* a, host::WrittenValue& out) {
    switch (type) {
    case 'f':
        out = static_cast<double>(a->f);
        return true;
    case 'd':
        out = a->d;
        return true;
    case 'i':
        out = static_cast<double>(a->i);
        return true;
    case 'h':
        out = static_cast<double>(a->h);
        return true;
    case 'T':
        out = true;
        return true;
    case 'F':
        out = false;
        return true;
    case 's':
    case 'S':
        out = std::string(&a->s);
        return true;
    default:
        return false;
    }
}

} // namespace

OscControl::OscControl(const std::string& port, host::Patch& patch, host::ValueQueue& queue,
                       SaveRequest save)
    : patch_(patch), queue_(queue), save_(std::move(save)) {
    lo_server_thread server = lo_server_thread_new(port.c_str(), oscError);
    if (!server) throw PlayError("cannot open the OSC port " + port);
    server_ = server;
    lo_server_thread_add_method(server, nullptr, nullptr, handle, this);
    lo_server_thread_start(server);
}

OscControl::~OscControl() {
    lo_server_thread_free(static_cast<lo_server_thread>(server_));
}

int OscControl::handle(const char* path, const char* types, lo_arg** argv, int argc, lo_message,
                       void* data) {
    auto* self = static_cast<OscControl*>(data);
    const std::string address = path;
    if (address == "/quit") {
        self->quit_ = true;
        return 0;
    }
    if (address == "/save") {
        const std::string why = argc != 1 || (types[0] != 's' && types[0] != 'S')
                                    ? "expected a file name"
                                : !self->save_ ? "saving is not available here"
                                               : self->save_(&argv[0]->s);
        if (!why.empty()) std::cerr << clearLine() << "modhost: OSC /save: " << why << "\n";
        return 0;
    }
    std::string pin;
    int first = 0;
    if (address == "/set") {
        if (argc < 2 || (types[0] != 's' && types[0] != 'S')) {
            std::cerr << clearLine()
                      << "modhost: OSC /set: expected a pin name (\"module.Pin\") and a value\n";
            return 0;
        }
        pin = &argv[0]->s;
        first = 1;
    } else {
        // "/module/Pin": the first slash ends the module's id.
        const size_t slash = address.find('/', 1);
        if (slash == std::string::npos) {
            std::cerr << clearLine() << "modhost: OSC " << address
                      << ": expected /module/Pin or /set\n";
            return 0;
        }
        pin = address.substr(1, slash - 1) + "." + address.substr(slash + 1);
    }
    host::WrittenValue value;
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
