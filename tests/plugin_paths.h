/*
 * Builds the path of a plugin shared object from its name, under either the plugin directory or
 * the test plugin directory fixed at build time.
 */
#pragma once

#include <filesystem>
#include <string>

inline std::filesystem::path pluginPath(const std::string& name) {
    return std::filesystem::path(ZEMO_PLUGIN_DIR) / (name + ".so");
}

inline std::filesystem::path testPluginPath(const std::string& name) {
    return std::filesystem::path(ZEMO_TEST_PLUGIN_DIR) / (name + ".so");
}
