// modhost: loads the module libraries, runs patches and checks libraries, on the host layer.
#include <csignal>
#include <iostream>

#include "commands.h"
#include "host/types.h"

int main(int argc, char** argv) {
    // A closed pipe on standard output is a write error to report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"modhost: host for the Zemo module libraries"};
    app.require_subcommand(1);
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
