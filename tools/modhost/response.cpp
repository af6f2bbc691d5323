// modhost response LIBRARY|PATCH: magnitude responses of a filter, as CSV, a PNG plot and a
// line per curve.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <tuple>

#include "commands.h"
#include "host/catalog.h"
#include "host/gen2.h"
#include "host/output_file.h"
#include "response/magnitude.h"
#include "response/measure.h"
#include "response/plot.h"

namespace {

using host::HostError;

// Measures a filter's magnitude response from its impulse response. The target is read as a patch
// when it ends in ".json", and as a plug-in library otherwise. For a library, every combination of
// the chosen modes, cutoffs and resonances becomes a Curve whose factory builds a fresh engine
// with one node, the --set values and that combination's values. For a patch, a single curve
// reloads the patch for each measurement. run() feeds each factory to measureImpulse, turns the
// impulse into a Spectrum, prints one line per curve, and writes a CSV on a log grid and a PNG
// plot. Label parts shared by all curves move to the title, and the rest go to the legend.
struct ResponseArgs {
    std::string target = "Filtrix";
    std::vector<std::string> modes;
    std::vector<double> cutoffs;    // volts
    std::vector<double> resonances; // volts
    std::vector<std::string> sets;  // "Pin=value"
    std::string in, out;            // patches: "id.Pin"
    double rate = 0.0;
    double level = 0.1;   // volts
    double seconds = 1.5; // length of the impulse response kept
    std::string prefix = "response";
    std::string title;
    double minDb = -60.0, maxDb = 30.0;
    std::string plugins = ZEMO_PLUGIN_DIR;
};

// make builds a new rig for each measurement. parts must line up by index across curves, because
// run() compares them position by position to split title from legend.
struct Curve {
    std::string label;
    std::vector<std::string> parts; // mode, cutoff, resonance: what the label is made of
    response::RigFactory make;
};

std::string lower(std::string s) {
    // Each char is cast to unsigned char because std::tolower on a negative char is undefined.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string volts(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g V", v);
    return text;
}

std::string hertz(double hz) {
    char text[32];
    // Below 100 Hz one decimal is kept: 62.5 gives "62.5 Hz", 440 gives "440 Hz".
    std::snprintf(text, sizeof text, hz < 100.0 ? "%.1f Hz" : "%.0f Hz", hz);
    return text;
}

// A caption ("LoM", case-insensitive, the star of the oversampled modes optional) or a number.
host::EnumItem findItem(const host::PinDescription& pin, const std::string& name,
                        const std::string& what) {
    const auto items = pin.enumItems();
    auto unknown = [&] {
        std::string list;
        for (const auto& item : items)
            list += (list.empty() ? "" : ", ") + item.caption;
        return HostError("unknown " + what + " \"" + name + "\" (" + pin.name +
                         " is one of: " + list + ")");
    };
    // An all-digit name is matched only against item values, never captions, so "2" finds value 2.
    // "-1" is not all digits and goes on to caption matching.
    if (!name.empty() &&
        std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
        for (const auto& item : items)
            if (std::to_string(item.value) == name) return item;
        throw unknown();
    }
    // Caption matches are tried from strictest to loosest: exact, then case-insensitive, then with
    // one trailing '*' dropped, so "lom" finds a caption "LoM*".
    for (const auto& item : items)
        if (item.caption == name) return item;
    for (const auto& item : items)
        if (lower(item.caption) == lower(name)) return item;
    for (const auto& item : items) {
        std::string bare = item.caption;
        if (!bare.empty() && bare.back() == '*') bare.pop_back();
        if (lower(bare) == lower(name)) return item;
    }
    throw unknown();
}

int32_t findPin(const host::ModuleDescription& d, const std::string& name, host::Direction dir,
                const std::string& where) {
    const int32_t pin = d.findPin(name);
    // A name that is not found (index below 0) and a pin of the wrong direction give the same
    // error.
    if (pin < 0 || d.pins[static_cast<size_t>(pin)].direction != dir)
        throw HostError(where + ": no " + (dir == host::Direction::In ? "input" : "output") +
                        " pin \"" + name + "\"");
    return pin;
}

void requireAudio(const host::ModuleDescription& d, int32_t pin, const std::string& where) {
    if (d.pins[static_cast<size_t>(pin)].type != host::PinType::Audio)
        throw HostError(where + ": pin \"" + d.pins[static_cast<size_t>(pin)].name +
                        "\" is not an audio pin");
}

std::vector<Curve> libraryCurves(const ResponseArgs& a, double rate, std::string& name) {
    std::filesystem::path path = a.target;
    // The target is taken as a path only when it has a directory part and exists; otherwise it is
    // resolved as a library name in the plug-in folder.
    if (!(path.has_parent_path() && std::filesystem::exists(path)))
        path = host::resolveLibrary(a.target, a.plugins);
    host::CatalogEntry* library = &host::Catalog::shared().open(path);
    const host::ModuleDescription d = library->findClass("").description;
    const std::string where = path.string();
    name = path.stem().string();
    const int32_t in = findPin(d, "In", host::Direction::In, where);
    const int32_t out = findPin(d, "Out", host::Direction::Out, where);
    requireAudio(d, in, where);
    requireAudio(d, out, where);

    // Each axis holds (label, pin, value) choices; a pin of -1 sets nothing.
    struct Choice {
        std::string label;
        int32_t pin = -1;
        double value = 0.0;
    };
    auto axis = [&](const std::string& pinName, const std::string& option) -> int32_t {
        const int32_t pin = d.findPin(pinName);
        if (pin >= 0 && d.pins[static_cast<size_t>(pin)].direction == host::Direction::In)
            return pin;
        throw HostError(where + ": no input pin \"" + pinName + "\" for " + option);
    };
    // Each axis starts with one empty choice, so the product below always holds at least one
    // curve; an option given on the command line replaces that list.
    std::vector<Choice> modes{{}}, cutoffs{{}}, resonances{{}};
    if (!a.modes.empty()) {
        const int32_t pin = axis("Mode", "--mode");
        modes.clear();
        for (const auto& m : a.modes) {
            host::EnumItem item = findItem(d.pins[static_cast<size_t>(pin)], m, "mode");
            modes.push_back({item.caption, pin, static_cast<double>(item.value)});
        }
    } else if (int32_t pin = d.findPin("Mode"); pin >= 0) {
        // The pin's default, named by its caption.
        const auto& p = d.pins[static_cast<size_t>(pin)];
        // With no --mode, only the label is filled, from the caption whose value equals the
        // truncated default; pin stays -1, so nothing is set.
        for (const auto& item : p.enumItems())
            if (item.value == static_cast<int32_t>(p.defaultNumber()))
                modes[0].label = item.caption;
    }
    if (!a.cutoffs.empty()) {
        const int32_t pin = axis("Cutoff", "--cutoff");
        cutoffs.clear();
        for (double v : a.cutoffs)
            cutoffs.push_back({"cutoff " + volts(v), pin, v});
    } else if (int32_t pin = d.findPin("Cutoff"); pin >= 0) {
        cutoffs[0].label = "cutoff " + volts(d.pins[static_cast<size_t>(pin)].defaultNumber());
    }
    if (!a.resonances.empty()) {
        const int32_t pin = axis("Res", "--res");
        resonances.clear();
        for (double v : a.resonances)
            resonances.push_back({"res " + volts(v), pin, v});
    } else if (int32_t pin = d.findPin("Res"); pin >= 0) {
        resonances[0].label = "res " + volts(d.pins[static_cast<size_t>(pin)].defaultNumber());
    }
    std::vector<Choice> fixed;
    // --set splits at the first '='. Enum pins take a caption or number, and other pins need a
    // finite number that uses the whole text, so "0.5V" and "" are refused.
    for (const auto& s : a.sets) {
        const size_t eq = s.find('=');
        if (eq == std::string::npos) throw HostError("--set \"" + s + "\": expected PIN=VALUE");
        const std::string pinName = s.substr(0, eq), text = s.substr(eq + 1);
        const int32_t pin = findPin(d, pinName, host::Direction::In, where);
        const auto& p = d.pins[static_cast<size_t>(pin)];
        if (p.type == host::PinType::Enum) {
            fixed.push_back({"", pin, static_cast<double>(findItem(p, text, "value").value)});
            continue;
        }
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !std::isfinite(v))
            throw HostError("--set \"" + s + "\": \"" + text + "\" is not a number");
        fixed.push_back({"", pin, v});
    }

    // One curve per combination: 2 modes, 3 cutoffs and no --res give 2·3·1 = 6 curves. The
    // non-empty labels are joined with two spaces, and the library name stands in when all are
    // empty.
    std::vector<Curve> curves;
    for (const auto& m : modes)
        for (const auto& c : cutoffs)
            for (const auto& r : resonances) {
                std::string label;
                std::vector<std::string> parts;
                for (const auto* part : {&m.label, &c.label, &r.label})
                    if (!part->empty()) {
                        label += (label.empty() ? "" : "  ") + *part;
                        parts.push_back(*part);
                    }
                if (label.empty()) label = name;
                // The axis values are appended after the --set values, so they are set later on
                // the node than any --set of the same pin.
                std::vector<Choice> values = fixed;
                for (const auto* choice : {&m, &c, &r})
                    if (choice->pin >= 0) values.push_back(*choice);
                curves.push_back(
                    {label, parts, [library, values, rate, in, out] {
                         response::Rig rig;
                         rig.store = std::make_unique<host::SharedStore>();
                         rig.ownEngine = std::make_unique<host::Engine>(*rig.store, rate, 256);
                         rig.engine = rig.ownEngine.get();
                         const int32_t node = rig.engine->add(
                             host::Catalog::shared().makeNode(*library, rig.engine->context()));
                         for (const auto& v : values)
                             rig.engine->setValue(node, v.pin, v.value);
                         rig.inNode = rig.outNode = node;
                         rig.inPin = in;
                         rig.outPin = out;
                         return rig;
                     }});
            }
    return curves;
}

std::vector<Curve> patchCurves(const ResponseArgs& a, double& rate, std::string& name) {
    if (a.in.empty() || a.out.empty())
        throw HostError("a patch needs --in ID.PIN and --out ID.PIN");
    if (!a.modes.empty() || !a.cutoffs.empty() || !a.resonances.empty() || !a.sets.empty())
        throw HostError(
            "--mode, --cutoff, --res and --set apply to a library; set the pins in the patch");
    host::PatchOptions options;
    options.pluginDir = a.plugins;
    if (a.rate > 0) options.sampleRate = a.rate;
    // The ref splits at the first '.': "vcf.In" names node "vcf" and pin "In". A ref without a dot
    // gives node -1 and an error.
    auto locate = [](host::Patch& patch, const std::string& ref, host::Direction dir) {
        const size_t dot = ref.find('.');
        const int32_t node = dot == std::string::npos ? -1 : patch.node(ref.substr(0, dot));
        if (node < 0)
            throw HostError(patch.file.string() + ": no node \"" + ref.substr(0, dot) + "\" for " +
                            ref);
        const auto& d = patch.engine().node(node).description();
        const int32_t pin =
            findPin(d, ref.substr(dot + 1), dir, patch.file.string() + ": " + ref.substr(0, dot));
        requireAudio(d, pin, patch.file.string() + ": " + ref.substr(0, dot));
        return std::pair{node, pin};
    };
    // Loaded once here so that faults show before any measuring.
    auto probe = host::loadPatch(a.target, options);
    for (const auto& w : probe->warnings)
        std::cerr << "modhost: warning: " << w << "\n";
    locate(*probe, a.in, host::Direction::In);
    locate(*probe, a.out, host::Direction::Out);
    rate = probe->sampleRate;
    name = std::filesystem::path(a.target).stem().string();
    // There is a single curve, and its factory reloads the patch on each call so that every
    // measurement starts from freshly loaded state; a and options are captured by copy.
    return {{a.in + " -> " + a.out, {}, [a, options, locate] {
                 response::Rig rig;
                 rig.patch = host::loadPatch(a.target, options);
                 rig.engine = &rig.patch->engine();
                 std::tie(rig.inNode, rig.inPin) = locate(*rig.patch, a.in, host::Direction::In);
                 std::tie(rig.outNode, rig.outPin) =
                     locate(*rig.patch, a.out, host::Direction::Out);
                 return rig;
             }}};
}

void writeCsv(const std::filesystem::path& file, const std::vector<Curve>& curves,
              const std::vector<response::Spectrum>& spectra, double lowHz, double highHz,
              const std::vector<host::InputFile>& inputs) {
    std::string csv = "frequency_hz";
    for (const auto& c : curves)
        csv += ",\"" + c.label + " (dB)\"";
    csv += "\n";
    char cell[32];
    // One row per grid frequency, the frequency with two decimals, then each spectrum's gain in
    // curve order, which matches the header.
    for (double hz : response::logGrid(lowHz, highHz, 48)) {
        std::snprintf(cell, sizeof cell, "%.2f", hz);
        csv += cell;
        for (const auto& s : spectra) {
            std::snprintf(cell, sizeof cell, ",%.3f", s.gainDb(hz));
            csv += cell;
        }
        csv += "\n";
    }
    host::writeOutputText(file, csv, inputs);
}

void run(const ResponseArgs& a) {
    // The extension alone decides: any other target is treated as a library.
    const bool isPatch = std::filesystem::path(a.target).extension() == ".json";
    double rate = a.rate > 0 ? a.rate : 44100.0;
    std::string name;
    std::vector<Curve> curves = isPatch ? patchCurves(a, rate, name) : libraryCurves(a, rate, name);
    // Checked only after the curves are built, so a patch target has already been loaded by then.
    if (a.minDb >= a.maxDb) throw HostError("--db-min must lie below --db-max");

    // The top is capped at Nyquist: a rate of 32000 Hz gives highHz = 16000.
    const double lowHz = 20.0, highHz = std::min(20000.0, rate / 2.0);
    // At the defaults, 1.5 s × 44100 Hz gives 66150 samples.
    const auto samples = static_cast<int64_t>(std::llround(a.seconds * rate));
    std::vector<response::Spectrum> spectra;
    spectra.reserve(curves.size());
    for (const auto& c : curves) {
        // The level in volts is divided by 10, so the default 0.1 V gives an impulse height of
        // 0.01.
        response::Measurement m = response::measureImpulse(c.make, a.level / 10.0, samples);
        spectra.emplace_back(m.impulse, rate);
        const response::Summary s = response::summarize(spectra.back(), lowHz, highHz);
        std::printf("%s: peak %+.1f dB at %s", c.label.c_str(), s.peakDb, hertz(s.peakHz).c_str());
        if (s.minus3Hz.empty())
            std::printf(", no -3 dB point");
        else {
            std::printf(", -3 dB at ");
            // At most four -3 dB crossings are listed; beyond that, the total count is printed.
            for (size_t i = 0; i < s.minus3Hz.size() && i < 4; ++i)
                std::printf("%s%s", i ? ", " : "", hertz(s.minus3Hz[i]).c_str());
            if (s.minus3Hz.size() > 4) std::printf(", ... (%zu crossings)", s.minus3Hz.size());
        }
        // A tail above -60 dB means the response had not died away within the kept length.
        if (!m.finite)
            std::printf("  [output not finite; shown as silence]");
        else if (m.tailDb > -60.0)
            std::printf("  [not decayed after %g s (tail %.0f dB): curve smeared]", a.seconds,
                        m.tailDb);
        std::printf("\n");
    }

    std::filesystem::path prefix = a.prefix;
    // The prefix's directory is created, so "-o plots/vcf" works even when plots/ does not exist.
    if (prefix.has_parent_path()) std::filesystem::create_directories(prefix.parent_path());
    std::filesystem::path csv = prefix, png = prefix;
    csv += ".csv";
    png += ".png";
    std::vector<host::InputFile> inputs;
    // Only a patch target is listed as an input; a library is not.
    if (isPatch) inputs.push_back({a.target, "the patch"});
    // The PNG path is checked here, because it is written through a temporary file;
    // writeOutputText is passed the inputs for the CSV.
    host::refuseInputs(png, inputs);
    writeCsv(csv, curves, spectra, lowHz, highHz, inputs);
    response::PlotSettings settings;
    char rateText[32];
    std::snprintf(rateText, sizeof rateText, "%g", rate);
    settings.title =
        !a.title.empty() ? a.title : name + " magnitude response at " + rateText + " Hz";
    settings.lowHz = lowHz;
    settings.highHz = highHz;
    settings.minDb = a.minDb;
    settings.maxDb = a.maxDb;
    // What all curves share goes to the title, what tells them apart to the legend.
    std::vector<bool> shared(curves[0].parts.size(), curves.size() > 1);
    for (const auto& c : curves)
        for (size_t p = 0; p < shared.size(); ++p)
            shared[p] = shared[p] && c.parts[p] == curves[0].parts[p];
    std::string common;
    for (size_t p = 0; p < shared.size(); ++p)
        if (shared[p]) common += ", " + curves[0].parts[p];
    // substr(2) drops the leading ", " before the parts are appended after an em dash.
    if (!common.empty()) settings.title += " \u2014 " + common.substr(2);
    std::vector<response::PlotCurve> plotted;
    for (size_t i = 0; i < curves.size(); ++i) {
        std::string label;
        for (size_t p = 0; p < shared.size(); ++p)
            if (!shared[p]) label += (label.empty() ? "" : "  ") + curves[i].parts[p];
        // The pointers into spectra stay valid, because it was reserved for every curve and gains
        // no elements after this.
        plotted.push_back({label.empty() ? curves[i].label : label, &spectra[i]});
    }
    // The plot is written under a ".partial" name and renamed, so the PNG path appears only once
    // it is complete.
    std::filesystem::path partial = png;
    partial += ".partial";
    response::writePlot(partial, plotted, settings);
    std::filesystem::rename(partial, png);
    std::printf("wrote %s, %s\n", csv.c_str(), png.c_str());
}

} // namespace

void addResponseCommand(CLI::App& app) {
    auto* cmd =
        app.add_subcommand("response", "Measure a filter's magnitude response (CSV, PNG plot)");
    // a is static so that it outlives parsing, because the callback reads it after CLI11 has
    // filled it; errors from run() leave as exceptions.
    static ResponseArgs a;
    cmd->add_option(
        "target", a.target,
        "Generation 2 library with audio In and Out (default Filtrix), or a patch file (.json)");
    cmd->add_option("--mode", a.modes, "Modes to measure: captions (LoM, Mg) or numbers");
    cmd->add_option("--cutoff", a.cutoffs, "Cutoff voltages")->check(finiteIn(-20.0, 20.0));
    cmd->add_option("--res", a.resonances, "Resonance voltages")->check(finiteIn(-20.0, 20.0));
    cmd->add_option("--set", a.sets,
                    "Other input values, PIN=VALUE (volts, or a caption for lists)");
    cmd->add_option("--in", a.in, "Patch: the audio input the impulse enters (ID.PIN)");
    cmd->add_option("--out", a.out, "Patch: the audio output measured (ID.PIN)");
    cmd->add_option("--rate", a.rate, "Sample rate (default 44100, or the patch's)")
        ->check(wholeIn(1000.0, 768000.0));
    cmd->add_option("--level", a.level,
                    "Impulse height in volts; small keeps saturating modes linear")
        ->check(finiteIn(1e-4, 100.0))
        ->capture_default_str();
    cmd->add_option("--seconds", a.seconds, "Length of the impulse response kept")
        ->check(finiteIn(0.05, 20.0))
        ->capture_default_str();
    cmd->add_option("-o,--output", a.prefix,
                    "Prefix of the files written: PREFIX.csv and PREFIX.png")
        ->capture_default_str();
    cmd->add_option("--title", a.title, "Plot title");
    cmd->add_option("--db-min", a.minDb, "Bottom of the plot's gain axis (dB)")
        ->capture_default_str();
    cmd->add_option("--db-max", a.maxDb, "Top of the plot's gain axis (dB)")->capture_default_str();
    cmd->add_option("--plugins", a.plugins, "Folder of the plug-in libraries");
    cmd->callback([] { run(a); });
}
