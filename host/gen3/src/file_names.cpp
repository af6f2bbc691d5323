#include "host/file_names.h"

#include "host/gen3.h"

namespace host {

namespace fs = std::filesystem;

// A name that resolves below base keeps its place there; any other keeps its own parts, re-rooted
// at base. Either way each part is one a cut cannot turn into "." or "..".
static std::string confine(const std::string& name, const fs::path& base) {
    const fs::path path(name);
    const fs::path normal = (path.is_relative() ? base / path : path).lexically_normal();
    const fs::path below = normal.lexically_relative(base);
    const bool inside = !below.empty() && *below.begin() != "..";
    fs::path kept;
    for (const fs::path& part : inside ? below : path.relative_path()) {
        std::string text = part.string();
        if (text.empty() || text == "." || text == "..") continue;
        if (text.front() == '.') text.front() = '_';
        kept /= text;
    }
    if (kept.empty()) kept = "unnamed";
    return (base / kept).string();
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
