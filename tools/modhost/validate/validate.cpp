// modhost validate: placeholder until the validator lands.
#include "../commands.h"

void addValidateCommand(CLI::App& app) {
    app.add_subcommand("validate", "Check module libraries in separate processes");
}
