// modhost: loads the module libraries, runs patches and checks libraries, on the host layer.
#include <csignal>
#include <iostream>

#include "commands.h"
#include "host/types.h"

namespace {

// The command line parser quotes the offending value back; a pasted megabyte or control bytes
// would bury the reason, so every word is cut and escaped as names are elsewhere.
std::string readableParseMessage(const std::string& message) {
    std::string out, word;
    auto flush = [&] {
        out += host::printableName(word, 100);
        word.clear();
    };
    for (char c : message) {
        if (c == ' ' || c == '\n') {
            flush();
            out += c;
        } else {
            word += c;
        }
    }
    flush();
    return out;
}

} // namespace

int main(int argc, char** argv) {
    // A closed pipe on standard output is a write error to report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"modhost: host for the Zemo module libraries"};
    app.require_subcommand(1);
    app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
        return readableParseMessage(CLI::FailureMessage::simple(failed, e));
    });
    addInfoCommand(app);
    addListCommand(app);
    addRenderCommand(app);
    addValidateCommand(app);
    addMakeWavesCommand(app);
    addResponseCommand(app);
    addPatternCommand(app);
    addPlayCommand(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    } catch (const host::HostError& e) {
        std::cerr << "modhost: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "modhost: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
