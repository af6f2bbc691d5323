// How the host resolves the file names modules hand it, for both generations: a relative name
// against the patch's folder, an absolute one as it is. A confined host (the validator) keeps
// every name inside its folder, whatever the name says.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace host {

struct FileNames {
    std::filesystem::path base; // relative names resolve against it; nothing when empty
    bool confined = false;      // every name, absolute or climbing with "..", stays inside base
};

// The full path of `name` (UTF-8) by the rule; an empty name stays empty. A relative name joins
// base and is made lexically normal. Confined, a name that resolves below `base` stays there and
// any other is re-rooted at it (the root, "." and ".." dropped); a leading dot of a part becomes
// '_', so that no prefix of a part climbs out, and a name with nothing left names
// base / "unnamed". Applying the rule to its own result gives that result again when base is
// absolute.
std::string resolveFileName(const std::string& name, const FileNames& rule);

// The same written to `out`, at most `room` characters and no terminator, allocating nothing (a
// block may take a file name): the length written, or kNoRoom, when it would not fit, with the
// buffer's content undefined.
constexpr size_t kNoRoom = static_cast<size_t>(-1);
size_t resolveFileName(std::string_view name, const FileNames& rule, char* out, size_t room);

// The same, cut to at most `maxChars` characters including the terminator the caller adds.
// Confined, a cut that would leave less than the folder and one character of a name below it
// gives an empty name instead.
std::u16string resolveFileName(const std::u16string& name, const FileNames& rule, size_t maxChars);

} // namespace host
