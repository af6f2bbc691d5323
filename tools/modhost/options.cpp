// Option checks shared by the commands.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "commands.h"
#include "host/types.h"

namespace {

// Bounds as "%g" text, such as 8000 and 384000, for the error message.
std::string shown(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

} // namespace

CLI::Validator numberWhere(const std::string& what, std::function<bool(double)> accept) {
    return CLI::Validator(
        [what, accept](std::string& text) -> std::string {
            const char* begin = text.c_str();
            char* end = nullptr;
            errno = 0;
            double v = std::strtod(begin, &end);
            // The whole text must be consumed, and an embedded NUL is refused because strtod would
            // stop at it and read a shorter number.
            bool parsed = end != begin && *end == '\0' && text.find('\0') == std::string::npos;
            // Infinities and NaN fail before accept is asked; the error quotes at most 40 readable
            // characters of the text.
            if (parsed && std::isfinite(v) && accept(v)) return {};
            return "\"" + host::printableName(text, 40) + "\" is not " + what;
        },
        "NUMBER");
}

CLI::Validator finiteIn(double lo, double hi) {
    return numberWhere("a number from " + shown(lo) + " to " + shown(hi),
                       [lo, hi](double v) { return v >= lo && v <= hi; });
}

CLI::Validator wholeIn(double lo, double hi) {
    return numberWhere("a whole number from " + shown(lo) + " to " + shown(hi),
                       [lo, hi](double v) { return v >= lo && v <= hi && v == std::floor(v); });
}

CLI::Validator existingFile() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::error_code ec;
            // Folders and names holding a NUL are refused; filesystem errors land in ec and count
            // as no such file.
            if (text.find('\0') == std::string::npos && std::filesystem::exists(text, ec) &&
                !std::filesystem::is_directory(text, ec))
                return {};
            return host::printableName(text) + ": no such file";
        },
        "FILE");
}
