#pragma once

#include <map>
#include <string>

// The module reference pages (docs/modules/<name>.md) by lower-case library name.
const std::map<std::string, std::string>& modulePages();
