// modhost list: every library in the plug-in folder, one line each.
#include <algorithm>
#include <iostream>

#include "commands.h"
#include "host/catalog.h"

void addListCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand(
        "list", "List the libraries in the plug-in folder: generation and classes, one line each");
    // Static so the option can bind to it and the callback can read it; it starts as the built-in
    // plug-in folder.
    static std::string plugins = ZEMO_PLUGIN_DIR;
    cmd->add_option("--plugins", plugins, "Folder of the plug-in libraries");
    cmd->callback([] {
        std::vector<std::filesystem::path> libraries;
        std::error_code ec;
        // Only .so files are listed; an error from the directory walk is held in ec and thrown
        // after the loop, naming the folder.
        for (const auto& entry : std::filesystem::directory_iterator(plugins, ec))
            if (entry.path().extension() == ".so") libraries.push_back(entry.path());
        if (ec) throw host::HostError(host::printableName(plugins) + ": " + ec.message());
        // Sorted so the listing order does not depend on the directory order.
        std::sort(libraries.begin(), libraries.end());
        // The name column is at least 8 characters wide plus two spaces: with a longest stem of
        // 12, each name is padded to 14.
        size_t width = 8;
        for (const auto& l : libraries)
            width = std::max(width, l.stem().string().size());
        int unreadable = 0;
        for (const auto& library : libraries) {
            std::string name = library.stem().string();
            std::cout << name << std::string(width + 2 - name.size(), ' ');
            // A library that fails to open is counted and reported on its own line, so the rest
            // are still listed.
            try {
                host::CatalogEntry& entry = host::Catalog::shared().open(library);
                std::cout << "generation " << entry.generation() << "  ";
                const auto& classes = entry.classes();
                for (size_t i = 0; i < classes.size(); ++i)
                    std::cout << (i ? ", " : "") << "\"" << classes[i].description.name << "\""
                              << (entry.generation() == 3 ? " (" + classes[i].classId + ")" : "");
                std::cout << "\n";
            } catch (const std::exception& e) {
                ++unreadable;
                std::cout << "not usable: " << e.what() << "\n";
            }
        }
        std::cout << libraries.size() << " libraries in " << plugins;
        if (unreadable) std::cout << ", " << unreadable << " not usable";
        std::cout << "\n";
        // Exit status 1 comes only after every line and the summary are printed.
        if (unreadable) throw CLI::RuntimeError(1);
    });
}
