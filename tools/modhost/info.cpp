// modhost info LIBRARY [--json]: the module's names and its pins.
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "host/catalog.h"
#include "module_pages.h"

namespace {

// Empty text prints as dash; the list column passes "" so an empty list prints nothing at all.
std::string textOr(const std::string& s, const char* dash = "-") {
    return s.empty() ? dash : s;
}

void printTable(const host::ModuleDescription& d, const std::string& file) {
    // Generation 3 libraries label the id as a class id; any other generation shows plain "id".
    std::cout << d.name << "  (" << (d.generation == 3 ? "class id" : "id") << " \"" << d.id
              << "\", generation " << d.generation << ")\n"
              << "  " << d.about << "\n  " << file << "\n\n";
    // Column widths are fixed; a longer pin name or type pushes the rest of its row right, since
    // setw pads but never cuts.
    std::cout << "  " << std::left << std::setw(4) << "#" << std::setw(22) << "pin" << std::setw(5)
              << "dir" << std::setw(7) << "type" << std::setw(9) << "default"
              << "list\n";
    // The # column is the pin's position in d.pins.
    for (size_t i = 0; i < d.pins.size(); ++i) {
        const auto& p = d.pins[i];
        std::cout << "  " << std::setw(4) << i << std::setw(22) << p.name << std::setw(5)
                  << (p.direction == host::Direction::In ? "in" : "out") << std::setw(7)
                  << host::pinTypeName(p.type) << std::setw(9) << textOr(p.defaultText)
                  << textOr(p.listText, "") << "\n";
    }
}

nlohmann::json toJson(const host::ModuleDescription& d, const std::string& file) {
    nlohmann::json pins = nlohmann::json::array();
    for (size_t i = 0; i < d.pins.size(); ++i) {
        const auto& p = d.pins[i];
        // Default and list text go out as given, empty strings included, unlike the dashes in the
        // table.
        nlohmann::json pin{{"index", i},
                           {"name", p.name},
                           {"direction", p.direction == host::Direction::In ? "in" : "out"},
                           {"type", host::pinTypeName(p.type)},
                           {"default", p.defaultText},
                           {"list", p.listText},
                           {"flags", p.flags},
                           {"file", p.filePath}};
        // An "enum" array of caption and value pairs is added only for pins whose enumItems()
        // returns items.
        auto items = p.enumItems();
        if (!items.empty()) {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& item : items)
                list.push_back({{"caption", item.caption}, {"value", item.value}});
            pin["enum"] = list;
        }
        pins.push_back(pin);
    }
    return {{"file", file}, {"generation", d.generation}, {"name", d.name},
            {"id", d.id},   {"about", d.about},           {"pins", pins}};
}

} // namespace

void addInfoCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("info", "Print a module library's names and pins");
    // Static, because the options are bound to these objects and the capture-less callback reads
    // them after parsing.
    static std::string library;
    static bool json = false;
    static bool pins = false;
    cmd->add_option("library", library,
                    "Library file (a bare name is looked up in the plug-in folder)")
        ->required();
    cmd->add_flag("--json", json, "Print the description as JSON");
    cmd->add_flag("--pins", pins, "Print the pin table read from the library, not its page");
    cmd->callback([] {
        std::filesystem::path path = library;
        std::error_code ec;
        // The plug-in folder is tried only when the name as given does not exist and has no folder
        // part: "filter" becomes ZEMO_PLUGIN_DIR/filter.so. If that is missing too, the path stays
        // as given and open handles it.
        if (!std::filesystem::exists(path, ec) && !path.has_parent_path()) {
            std::filesystem::path inPlugins = std::filesystem::path(ZEMO_PLUGIN_DIR) / path;
            if (inPlugins.extension() != ".so") inPlugins += ".so";
            if (std::filesystem::exists(inPlugins, ec)) path = inPlugins;
        }
        std::vector<host::ModuleDescription> descriptions;
        // One description per class in the library.
        for (const auto& c : host::Catalog::shared().open(path).classes())
            descriptions.push_back(c.description);
        if (json) {
            nlohmann::json all = nlohmann::json::array();
            for (const auto& d : descriptions)
                all.push_back(toJson(d, path.string()));
            // A library with one class prints a single object; otherwise an array of them.
            std::cout << (all.size() == 1 ? all[0] : all).dump(2) << "\n";
            return;
        }
        // The reference page, whose pin table is held against the description by the tests.
        std::string stem = path.stem().string();
        // Page keys are lower case, so "Filter.so" looks up "filter".
        for (char& c : stem)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto page = modulePages().find(stem);
        // The stored page wins unless --pins is given; a library without a page always gets the
        // tables.
        if (!pins && page != modulePages().end()) {
            std::cout << page->second;
            return;
        }
        for (const auto& d : descriptions)
            printTable(d, path.string());
    });
}
