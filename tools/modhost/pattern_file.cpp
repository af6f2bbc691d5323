/*
 * Converts between the binary pattern file, a flat array of floats, and a JSON description of it.
 * read classifies the bytes by size and leading marker, then fills lanes indexed by pattern, lane
 * and step counted from 1; write lays the same lanes back into a zero-filled array behind the
 * marker. fromDescription parses JSON through Reader, which names the file and JSON path in every
 * fault, and starts each step from the description's defaults; toDescription picks each lane's
 * most common value as its default and writes only the steps that differ. Voltage lanes are shown
 * in volts, stored divided by ten.
 */
#include "pattern_file.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "host/patch.h"
#include "pattern/layout.h"

namespace patternfile {

namespace {

using nlohmann::json;
using Ordered = nlohmann::ordered_json;
namespace fs = std::filesystem;
using pattern::LANES;
using pattern::PATTERNS;
using pattern::STEPS;

// One step's six lane values.
using Step = std::array<float, LANES>;

// Field names of the six lanes in lane order; the loops from pattern::ACC1 on index this table and
// kVolts by lane number, so both must follow the lane order.
constexpr const char* kLaneKeys[LANES] = {"cv", "gate", "acc1", "acc2", "duration", "shuffle"};
// Lanes whose values are signals, written in volts (the lanes hold volts / 10).
constexpr bool kVolts[LANES] = {true, false, true, true, false, false};

// Volts to a stored lane value: 1.5 V becomes 0.15f. numberText checks its round trip through this
// same conversion, so the two must agree.
float fromVolts(double volts) {
    return static_cast<float>(volts / 10.0);
}

// The shortest text of a number that reads back to exactly the lane value.
std::string numberText(float value, bool volts) {
    // Tries 1 to 17 significant digits and keeps the first text that converts back to exactly
    // value along the reader's path; for 0.05f in a volts lane, shown is about 0.5000000075 and
    // "%.1g" gives "0.5", whose fromVolts is 0.05f again. If no width matches, the 17-digit text
    // remains.
    const double shown = volts ? static_cast<double>(value) * 10.0 : static_cast<double>(value);
    char text[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, shown);
        const double back = std::strtod(text, nullptr);
        if ((volts ? fromVolts(back) : static_cast<float>(back)) == value) break;
    }
    return text;
}

Ordered numberJson(float value, bool volts) {
    // Parsed from the short text so the JSON number dumps as that text, not as the float's longer
    // double expansion.
    return Ordered::parse(numberText(value, volts));
}

// Note names of the lane values they stand for, sharps preferred.
const std::map<float, std::string>& noteNames() {
    // Built once, on first use: every name from C0 to B9 keyed by its stored lane value; emplace
    // keeps the first name inserted for a value.
    static const std::map<float, std::string> names = [] {
        static const char* letters[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                        "F#", "G",  "G#", "A",  "A#", "B"};
        std::map<float, std::string> m;
        for (int octave = 0; octave <= 9; ++octave)
            for (const char* letter : letters) {
                const std::string name = letter + std::to_string(octave);
                m.emplace(fromVolts(*host::noteVolts(name)), name);
            }
        return m;
    }();
    return names;
}

Ordered pitchJson(float cv, const char** key) {
    // Exact float lookup: a pitch one bit off a note's value is written as a cv number. The chosen
    // field name goes out through key for the caller to use as the JSON key.
    auto it = noteNames().find(cv);
    if (it != noteNames().end()) {
        *key = "note";
        return it->second;
    }
    *key = "cv";
    return numberJson(cv, true);
}

Ordered gateJson(float gate) {
    // Exact matches to the three gate constants become words; any other value stays a number,
    // which gate() accepts back.
    if (gate == pattern::GATE_OFF) return "off";
    if (gate == pattern::GATE_ON) return "on";
    if (gate == pattern::GATE_TIE) return "tie";
    return numberJson(gate, false);
}

bool sameBits(float a, float b) {
    // Compares representations, not values: 0.0f and -0.0f differ here, and a NaN equals an
    // identical NaN.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// True only when all six lanes match bit for bit.
bool sameStep(const Step& a, const Step& b) {
    for (int l = 0; l < LANES; ++l)
        if (!sameBits(a[l], b[l])) return false;
    return true;
}

// Reads descriptions; every fault names the file and the JSON path.
class Reader {
  public:
    explicit Reader(std::string file) : file_(std::move(file)) {}

    // Throws HostError as "file: where: message", leaving out the where part when it is empty, as
    // for the top-level object.
    [[noreturn]] void fail(const std::string& where, const std::string& message) const {
        throw host::HostError(file_ + ": " + (where.empty() ? "" : where + ": ") + message);
    }

    void keys(const json& object, const std::string& where,
              std::initializer_list<const char*> known) const {
        // Refuses anything but an object, then any key not in known, naming the key in the path,
        // e.g. "/patterns/0/colour: unknown field".
        if (!object.is_object()) fail(where, "expected an object");
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool ok = false;
            for (const char* k : known)
                ok |= it.key() == k;
            if (!ok) fail(where + "/" + it.key(), "unknown field");
        }
    }

    double number(const json& v, const std::string& where) const {
        // Booleans, strings and null fail with their JSON type name, e.g. "expected a number,
        // found string".
        if (!v.is_number()) fail(where, "expected a number, found " + std::string(v.type_name()));
        const double d = v.get<double>();
        if (!std::isfinite(d)) fail(where, "expected a finite number");
        return d;
    }

    float pitch(const json& v, const std::string& where) const {
        // A string is a note name or volts in text; a JSON number is taken as volts.
        if (v.is_string()) return noteText(v.get<std::string>(), where);
        return fromVolts(number(v, where));
    }

    float noteText(const std::string& text, const std::string& where) const {
        // Note names come first; otherwise the whole text must parse as a finite number of volts,
        // so "A4" uses the note table and "0.5" gives 0.05f.
        if (auto volts = host::noteVolts(text)) return fromVolts(*volts);
        char* end = nullptr;
        const double volts = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0' || !std::isfinite(volts))
            fail(where, "\"" + text + "\" is not a note name like A4 or C#3, nor volts");
        return fromVolts(volts);
    }

    float gate(const json& v, const std::string& where) const {
        // A string must be one of the three gate words; a number is stored as given, with no volts
        // conversion.
        if (v.is_string()) return gateWord(v.get<std::string>(), where);
        return static_cast<float>(number(v, where));
    }

    float gateWord(const std::string& word, const std::string& where) const {
        if (word == "off") return pattern::GATE_OFF;
        if (word == "on") return pattern::GATE_ON;
        if (word == "tie") return pattern::GATE_TIE;
        // fail never returns, so no value follows it.
        fail(where, "\"" + word + "\" is not a gate (off, on, tie or a number)");
    }

    // A step over the defaults: a pitch given without a gate sounds ("on").
    Step step(const json& v, const Step& defaults, const std::string& where) const {
        Step s = defaults;
        // String form, over the defaults: "" and "-" keep every default, "C#3" sets the pitch and
        // turns the gate on, "C#3 tie" sets both, and a third word is an error.
        if (v.is_string()) {
            std::istringstream words(v.get<std::string>());
            std::string pitchWord, gateText, extra;
            words >> pitchWord >> gateText >> extra;
            if (pitchWord.empty() || pitchWord == "-") return s;
            if (!extra.empty()) fail(where, "expected \"NOTE\" or \"NOTE GATE\"");
            s[pattern::CV] = noteText(pitchWord, where);
            s[pattern::GATE] = gateText.empty() ? pattern::GATE_ON : gateWord(gateText, where);
            return s;
        }
        fields(v, s, where, true);
        return s;
    }

    // The fields of a step object (or of "defaults") over what `s` holds.
    void fields(const json& v, Step& s, const std::string& where, bool pitchSounds) const {
        // Allowed keys are checked first, so a misspelt field is an error rather than ignored.
        keys(v, where, {"note", "cv", "gate", "acc1", "acc2", "duration", "shuffle"});
        if (v.contains("note") && v.contains("cv"))
            fail(where, "give \"note\" or \"cv\", not both");
        // At most one of note and cv is present by now, so this loop sets the pitch once.
        bool pitched = false;
        for (const char* key : {"note", "cv"})
            if (v.contains(key)) {
                s[pattern::CV] = pitch(v[key], where + "/" + key);
                pitched = true;
            }
        // An explicit gate always wins; otherwise a pitch turns the gate on only for steps, not
        // for "defaults" where pitchSounds is false, so a default pitch leaves the default gate as
        // it was.
        if (v.contains("gate"))
            s[pattern::GATE] = gate(v["gate"], where + "/gate");
        else if (pitched && pitchSounds)
            s[pattern::GATE] = pattern::GATE_ON;
        // The remaining lanes are plain numbers, divided by ten where kVolts marks them as volts.
        for (int l = pattern::ACC1; l < LANES; ++l) {
            const char* key = kLaneKeys[l];
            if (!v.contains(key)) continue;
            const double d = number(v[key], where + "/" + key);
            s[l] = kVolts[l] ? fromVolts(d) : static_cast<float>(d);
        }
    }

    int32_t index(const std::string& key, int32_t lo, int32_t hi, const std::string& where,
                  const char* what) const {
        char* end = nullptr;
        // The whole key must be decimal and within lo to hi inclusive: for pages "16" passes,
        // while "17", "1a" and "" fail.
        const long n = std::strtol(key.c_str(), &end, 10);
        if (key.empty() || *end != '\0' || n < lo || n > hi)
            fail(where, "\"" + key + "\" is not a " + what + " (" + std::to_string(lo) + "-" +
                            std::to_string(hi) + ")");
        return static_cast<int32_t>(n);
    }

  private:
    std::string file_;
};

} // namespace

Loaded read(const fs::path& file) {
    const std::string name = file.string();
    std::error_code ec;
    // Missing files and folders get their own message before any open is tried.
    if (!fs::exists(file, ec)) throw host::HostError(name + ": no such file");
    if (fs::is_directory(file, ec)) throw host::HostError(name + ": a folder, not a file");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw host::HostError(name + ": cannot open the file");
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    const auto size = static_cast<long long>(bytes.size());
    // Copied byte-wise into a float; a file under four bytes leaves it at 0.0f, and fileForm
    // classifies by the size and this value alone.
    float first = 0.0f;
    if (size >= 4) std::memcpy(&first, bytes.data(), 4);
    const pattern::FileForm form = pattern::fileForm(size, first);
    if (form == pattern::FileForm::Foreign) {
        std::string why = std::to_string(size) + " bytes: not a pattern file (37440 bytes that "
                                                 "begin with the marker 2.0, or 2080 bytes of the "
                                                 "earlier form)";
        // A size that fits one form gets a sharper reason: the current form's size with the wrong
        // first float, or the earlier form's size that still starts with the marker.
        if (size == pattern::STAGING_FLOATS * 4)
            why = "37440 bytes, but the first float is " + numberText(first, false) +
                  ", not the marker 2.0";
        else if (size == pattern::EARLIER_FLOATS * 4)
            why = "2080 bytes (the earlier form), but it begins with the marker 2.0";
        throw host::HostError(name + ": " + why);
    }
    std::vector<float> floats(bytes.size() / 4);
    // Copied in the machine's own byte order; no conversion is done.
    std::memcpy(floats.data(), bytes.data(), floats.size() * 4);
    Loaded loaded;
    auto& lanes = loaded.patterns.lanes;
    // Current form: each lane value comes from the slot stagingIndex gives, for steps 1 to STEPS,
    // through laneValue.
    if (form == pattern::FileForm::Current) {
        for (int p = 0; p < PATTERNS; ++p)
            for (int l = 0; l < LANES; ++l)
                for (int s = 1; s <= STEPS; ++s)
                    lanes[p][l][s] = pattern::laneValue(floats[pattern::stagingIndex(p, l, s)]);
        return loaded;
    }
    // The earlier form as a full load gives it: every pattern the same CV and GATE.
    loaded.form = Form::Earlier;
    // CV from floats[s] and GATE from floats[SLOTS + s] are copied into every pattern; the other
    // four lanes take the fixed EARLIER_ values.
    for (int p = 0; p < PATTERNS; ++p)
        for (int s = 1; s <= STEPS; ++s) {
            lanes[p][pattern::CV][s] = pattern::laneValue(floats[s]);
            lanes[p][pattern::GATE][s] = pattern::laneValue(floats[pattern::SLOTS + s]);
            lanes[p][pattern::ACC1][s] = pattern::EARLIER_ACC;
            lanes[p][pattern::ACC2][s] = pattern::EARLIER_ACC;
            lanes[p][pattern::DUR][s] = pattern::EARLIER_DUR;
            lanes[p][pattern::RND][s] = pattern::EARLIER_RND;
        }
    return loaded;
}

void write(const fs::path& file, const Patterns& patterns,
           const std::vector<host::InputFile>& inputs) {
    // Zero-filled, so slots outside the lanes are written as 0; the marker in slot 0 is what read
    // looks for in the current form.
    std::vector<float> floats(pattern::STAGING_FLOATS, 0.0f);
    floats[0] = pattern::FILE_MARKER;
    for (int p = 0; p < PATTERNS; ++p)
        for (int l = 0; l < LANES; ++l)
            for (int s = 1; s <= STEPS; ++s)
                floats[pattern::stagingIndex(p, l, s)] = patterns.lanes[p][l][s];
    // Written through OutputFile with the run's inputs, and committed only after the whole array
    // is written.
    host::OutputFile out(file, inputs);
    out.write(floats.data(), floats.size() * 4);
    out.commit();
}

std::string refusal(const fs::path& file) {
    const std::string name = file.string();
    // Only pattern::hasPatternExtension decides the name here, then a trial read; an empty result
    // means the file would load.
    if (!pattern::hasPatternExtension(name.c_str(), static_cast<int32_t>(name.size())))
        return "the name does not end in the pattern extension .x16, so nothing is loaded";
    try {
        read(file);
    } catch (const host::HostError& e) {
        std::string why = e.what();
        const std::string prefix = name + ": ";
        // read starts its messages with the file name; that prefix is cut, so "p.x16: no such
        // file" becomes "no such file, so nothing is loaded".
        if (why.rfind(prefix, 0) == 0) why = why.substr(prefix.size());
        return why + ", so nothing is loaded";
    }
    return {};
}

Patterns fromDescription(const std::string& text, const std::string& file) {
    Reader r(file);
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& e) {
        // Parse errors are reported by byte offset, e.byte minus one, never below zero.
        r.fail("byte " + std::to_string(e.byte > 0 ? e.byte - 1 : 0), "syntax error");
    } catch (const json::exception& e) {
        r.fail("", e.what());
    }
    r.keys(root, "", {"comment", "defaults", "patterns"});
    // Built-in defaults: pitch 0, gate off, both accents 0, duration 1, shuffle 0; "/defaults" is
    // applied over these with pitchSounds false.
    Step defaults = {0.0f, pattern::GATE_OFF, 0.0f, 0.0f, 1.0f, 0.0f};
    if (root.contains("defaults")) r.fields(root["defaults"], defaults, "/defaults", false);
    Patterns out;
    // Every step starts at the defaults, so steps, pages and patterns the description leaves out
    // keep them.
    for (int p = 0; p < PATTERNS; ++p)
        for (int l = 0; l < LANES; ++l)
            for (int s = 1; s <= STEPS; ++s)
                out.lanes[p][l][s] = defaults[l];
    // No "patterns" field gives a file of defaults only.
    if (!root.contains("patterns")) return out;
    const json& patterns = root["patterns"];
    if (!patterns.is_object()) r.fail("/patterns", "expected an object of patterns \"0\" to \"5\"");
    for (auto pit = patterns.begin(); pit != patterns.end(); ++pit) {
        const std::string pw = "/patterns/" + pit.key();
        // Keys become numbers and are range-checked, so a key outside 0 to PATTERNS - 1 or not a
        // number fails with its path.
        const int32_t p = r.index(pit.key(), 0, PATTERNS - 1, pw, "pattern number");
        r.keys(pit.value(), pw, {"comment", "pages"});
        // A pattern without "pages" changes nothing.
        if (!pit.value().contains("pages")) continue;
        const json& pages = pit.value()["pages"];
        if (!pages.is_object())
            r.fail(pw + "/pages", "expected an object of pages \"1\" to \"16\"");
        for (auto git = pages.begin(); git != pages.end(); ++git) {
            const std::string gw = pw + "/pages/" + git.key();
            const int32_t page = r.index(git.key(), 1, 16, gw, "page number");
            const json& steps = git.value();
            // At most 16 entries per page; a shorter array leaves the rest of the page at the
            // defaults.
            if (!steps.is_array() || steps.size() > 16)
                r.fail(gw, "expected an array of at most 16 steps");
            for (size_t k = 0; k < steps.size(); ++k) {
                const Step s = r.step(steps[k], defaults, gw + "/" + std::to_string(k));
                // Steps count from 1: page 1, entry 0 is step 1; page 3, entry 4 is step 2 *
                // PAGE_STEPS + 5.
                const int32_t at = (page - 1) * pattern::PAGE_STEPS + static_cast<int32_t>(k) + 1;
                for (int l = 0; l < LANES; ++l)
                    out.lanes[p][l][at] = s[l];
            }
        }
    }
    return out;
}

Ordered toDescription(const Patterns& patterns) {
    // The most common value of each lane (the lower on a tie) becomes its default.
    Step defaults{};
    for (int l = 0; l < LANES; ++l) {
        // Values are counted by bit pattern, as sameBits compares, so 0.0f and -0.0f count apart.
        // best starts at -1 so the first value always becomes the candidate; with 40 steps at 0.5
        // and 40 at 0.0, the tie goes to 0.0.
        std::map<uint32_t, int> counts;
        for (int p = 0; p < PATTERNS; ++p)
            for (int s = 1; s <= STEPS; ++s) {
                uint32_t bits;
                std::memcpy(&bits, &patterns.lanes[p][l][s], 4);
                ++counts[bits];
            }
        int best = -1;
        for (const auto& [bits, count] : counts) {
            float v;
            std::memcpy(&v, &bits, 4);
            if (count > best || (count == best && v < defaults[l])) {
                best = count;
                defaults[l] = v;
            }
        }
    }
    // key is overwritten by each pitchJson call, so each result is stored under it before the next
    // call.
    const char* key = nullptr;
    Ordered defaultsJson = Ordered::object();
    // The defaults object always lists all six lanes, the pitch as "note" when it is exactly a
    // note and "cv" otherwise.
    const Ordered pitch = pitchJson(defaults[pattern::CV], &key);
    defaultsJson[key] = pitch;
    defaultsJson["gate"] = gateJson(defaults[pattern::GATE]);
    for (int l = pattern::ACC1; l < LANES; ++l)
        defaultsJson[kLaneKeys[l]] = numberJson(defaults[l], kVolts[l]);

    Ordered patternsJson = Ordered::object();
    for (int p = 0; p < PATTERNS; ++p) {
        Ordered pages = Ordered::object();
        // Pages 1 to 16 of PAGE_STEPS steps each; last ends as the 1-based position of the page's
        // final step that differs from the defaults, or 0.
        for (int page = 1; page <= 16; ++page) {
            std::vector<Step> steps;
            int32_t last = 0;
            for (int32_t k = 1; k <= pattern::PAGE_STEPS; ++k) {
                Step s;
                for (int l = 0; l < LANES; ++l)
                    s[l] = patterns.lanes[p][l][(page - 1) * pattern::PAGE_STEPS + k];
                steps.push_back(s);
                if (!sameStep(s, defaults)) last = k;
            }
            // All-default pages are left out and trailing default steps dropped; the reader
            // restores both from the defaults.
            if (last == 0) continue;
            Ordered list = Ordered::array();
            for (int32_t k = 0; k < last; ++k) {
                const Step& s = steps[static_cast<size_t>(k)];
                // Default steps before the last changed one keep their place as "-".
                if (sameStep(s, defaults)) {
                    list.push_back("-");
                    continue;
                }
                bool plain = true;
                for (int l = pattern::ACC1; l < LANES; ++l)
                    plain &= sameBits(s[l], defaults[l]);
                const Ordered gate = gateJson(s[pattern::GATE]);
                const Ordered pitchValue = pitchJson(s[pattern::CV], &key);
                // Short string form when only pitch and gate differ and the gate is a word: "A4"
                // for gate on, which the reader's string form turns back on, else "A4 tie"; a
                // pitch that is no note is written as volts, e.g. "0.35 off".
                if (plain && gate.is_string()) {
                    std::string word =
                        pitchValue.is_string() ? pitchValue.get<std::string>() : pitchValue.dump();
                    if (gate != "on") {
                        word += ' ';
                        word += gate.get<std::string>();
                    }
                    list.push_back(word);
                    continue;
                }
                // Object form: pitch and gate always, plus only those lanes whose bits differ from
                // the defaults.
                Ordered step = Ordered::object();
                step[key] = pitchValue;
                step["gate"] = gate;
                for (int l = pattern::ACC1; l < LANES; ++l)
                    if (!sameBits(s[l], defaults[l]))
                        step[kLaneKeys[l]] = numberJson(s[l], kVolts[l]);
                list.push_back(step);
            }
            pages[std::to_string(page)] = list;
        }
        // Patterns with no changed page are left out of the description.
        if (!pages.empty()) patternsJson[std::to_string(p)] = Ordered{{"pages", pages}};
    }
    return Ordered{{"defaults", defaultsJson}, {"patterns", patternsJson}};
}

} // namespace patternfile
