#include "host/file_names.h"

#include <cstring>

#include "host/gen3.h"

// The rule works on the text of the names ('/' separates parts), so that it allocates nothing;
// it follows std::filesystem's lexically_normal and lexically_relative.
namespace host {

namespace {

constexpr std::string_view kDot = ".", kDotDot = "..";

// The parts of a path between separators, empty ones skipped.
class Parts {
  public:
    explicit Parts(std::string_view text) : text_(text) {}
    bool next(std::string_view& part) {
        while (at_ < text_.size() && text_[at_] == '/')
            ++at_;
        if (at_ == text_.size()) return false;
        const size_t end = std::min(text_.find('/', at_), text_.size());
        part = text_.substr(at_, end - at_);
        at_ = end;
        return true;
    }

  private:
    std::string_view text_;
    size_t at_ = 0;
};

// The elements a std::filesystem::path iterates: the root, each part, and an empty one after a
// trailing separator.
class Elements {
  public:
    explicit Elements(std::string_view text) : text_(text), parts_(text) {
        root_ = !text.empty() && text.front() == '/';
    }
    bool next(std::string_view& element) {
        if (root_) {
            root_ = false;
            element = "/";
            return true;
        }
        if (parts_.next(element)) {
            seenPart_ = true;
            return true;
        }
        if (seenPart_ && !trailingDone_ && text_.back() == '/') {
            trailingDone_ = true;
            element = text_.substr(text_.size());
            return true;
        }
        return false;
    }

  private:
    std::string_view text_;
    Parts parts_;
    bool root_ = false, seenPart_ = false, trailingDone_ = false;
};

// Bounded writing into the caller's buffer.
class Writer {
  public:
    Writer(char* out, size_t room) : out_(out), room_(room) {}
    bool put(std::string_view text) {
        if (text.size() > room_ - length_) return false;
        std::memcpy(out_ + length_, text.data(), text.size());
        length_ += text.size();
        return true;
    }
    size_t length() const { return length_; }
    // Drops the last part written after `start`, with the separator before it.
    void dropPart(size_t start) {
        while (length_ > start && out_[length_ - 1] != '/')
            --length_;
        if (length_ > start) --length_;
    }

  private:
    char* out_;
    size_t room_;
    size_t length_ = 0;
};

// lexically_normal of `first` / `second` (either may be empty) into `w`; false when it does not
// fit.
bool normalize(std::string_view first, std::string_view second, Writer& w) {
    const bool rooted = !first.empty() && first.front() == '/';
    if (rooted && !w.put("/")) return false;
    const size_t start = w.length();
    int parts = 0;         // written parts other than ".." (those all come first)
    bool trailing = false; // the path ends in a separator, "." or ".."
    for (std::string_view text : {first, second}) {
        Parts list(text);
        for (std::string_view part; list.next(part);) {
            trailing = part == kDot || part == kDotDot;
            if (part == kDot) continue;
            if (part == kDotDot && parts > 0) {
                w.dropPart(start);
                --parts;
                continue;
            }
            if (part == kDotDot && rooted) continue;
            if (part != kDotDot) ++parts;
            if ((w.length() > start && !w.put("/")) || !w.put(part)) return false;
        }
        if (!text.empty() && text.back() == '/') trailing = true;
    }
    if (w.length() == start) return rooted || w.put(".");
    return !(trailing && parts > 0) || w.put("/"); // no separator after a leading ".."
}

size_t confine(std::string_view name, std::string_view base, char* out, size_t room) {
    // The name made absolute and normal, in the buffer for now.
    Writer normal(out, room);
    const bool absolute = name.front() == '/';
    if (!normalize(absolute ? name : base, absolute ? std::string_view() : name, normal))
        return kNoRoom;
    const std::string_view normalText(out, normal.length());
    // Below base (lexically_relative) when both are absolute or both relative and the parts of
    // base past those they share are balanced by its own ".." parts.
    Elements a(normalText), b(base);
    std::string_view ea, eb;
    bool hasA = a.next(ea), hasB = b.next(eb);
    while (hasA && hasB && ea == eb) {
        hasA = a.next(ea);
        hasB = b.next(eb);
    }
    int balance = 0;
    for (; hasB; hasB = b.next(eb))
        balance += eb == kDotDot ? -1 : eb.empty() || eb == kDot ? 0 : 1;
    const bool inside = (normalText.front() == '/') == (base.front() == '/') && balance == 0 &&
                        !(hasA && ea == kDotDot);
    const size_t head = base.size() + (base.back() == '/' ? 0 : 1); // base and a separator
    if (inside) {
        // The normal name's parts below base: no empty, "." or ".." ones. They move to their
        // place after base before base is written over where they are now.
        std::string_view kept =
            hasA ? normalText.substr(static_cast<size_t>(ea.data() - out)) : std::string_view();
        while (!kept.empty() && kept.back() == '/')
            kept.remove_suffix(1);
        if (kept.empty()) kept = "unnamed";
        if (head + kept.size() > room) return kNoRoom;
        std::memmove(out + head, kept.data(), kept.size());
        for (size_t i = head; i < head + kept.size(); ++i)
            if (out[i] == '.' && (i == head || out[i - 1] == '/')) out[i] = '_';
        std::memcpy(out, base.data(), base.size());
        if (head > base.size()) out[base.size()] = '/';
        return head + kept.size();
    }
    // Anywhere else: the name's own parts, re-rooted at base.
    Writer w(out, room);
    if (!w.put(base) || (head > base.size() && !w.put("/"))) return kNoRoom;
    Parts list(name);
    bool any = false;
    for (std::string_view part; list.next(part);) {
        if (part == kDot || part == kDotDot) continue;
        if (any && !w.put("/")) return kNoRoom;
        if (part.front() == '.') {
            if (!w.put("_")) return kNoRoom;
            part.remove_prefix(1);
        }
        if (!w.put(part)) return kNoRoom;
        any = true;
    }
    return any || w.put("unnamed") ? w.length() : kNoRoom;
}

} // namespace

size_t resolveFileName(std::string_view name, const FileNames& rule, char* out, size_t room) {
    const std::string_view base = rule.base.native();
    if (name.empty()) return 0;
    if (!base.empty() && rule.confined) return confine(name, base, out, room);
    Writer w(out, room);
    if (base.empty() || name.front() == '/') return w.put(name) ? w.length() : kNoRoom;
    return normalize(base, name, w) ? w.length() : kNoRoom;
}

std::string resolveFileName(const std::string& name, const FileNames& rule) {
    // Room for the longest result: the base twice (the normal name, then base and its parts).
    std::string resolved(2 * (rule.base.native().size() + name.size()) + 16, '\0');
    resolved.resize(resolveFileName(name, rule, resolved.data(), resolved.size()));
    return resolved;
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
