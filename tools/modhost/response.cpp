// modhost response: placeholder until the response tool lands.
#include "commands.h"

void addResponseCommand(CLI::App& app) {
    app.add_subcommand("response", "Measure a filter's magnitude response");
}
