#include "host/file_names.h"

#include "host/gen3.h"

namespace host {

namespace fs = std::filesystem;

static std::string confine(const std::string& name, const fs::path& base) {
    fs::path inside;
    for (const fs::path& part : fs::path(name).relative_path()) {
        std::string text = part.string();
        if (text.empty() || text == "." || text == "..") continue;
        if (text.front() == '.') text.front() = '_';
        inside /= text;
    }
    if (inside.empty()) inside = "unnamed";
    return (base / inside).string();
}

std::string resolveFileName(const std::string& name, const FileNames& rule) {
    if (name.empty()) return name;
    if (rule.confined && !rule.base.empty()) return confine(name, rule.base);
    fs::path path(name);
    if (path.is_relative() && !rule.base.empty()) path = (rule.base / path).lexically_normal();
    return path.string();
}

std::u16string resolveFileName(const std::u16string& name, const FileNames& rule, size_t maxChars) {
    std::u16string resolved = gen3::toUtf16(resolveFileName(gen3::toUtf8(name), rule));
    const size_t room = maxChars > 0 ? maxChars - 1 : 0;
    if (resolved.size() <= room) return resolved;
    if (rule.confined && gen3::toUtf16((rule.base / "").string()).size() + 1 > room) return {};
    resolved.resize(room);
    return resolved;
}

} // namespace host
