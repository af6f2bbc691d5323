/*
 * Records a built patch's input values so that its current state can be written back as a patch
 * document plus a shared-memory file. The constructor snapshots the savable, undriven inputs of
 * every node listed in the patch's nodes map. document() later writes only values that changed
 * since that snapshot, makes relative file names absolute when saving to another folder, and
 * copies editor state. capture() bundles the document and the encoded blocks, and writeSavedState
 * writes the blocks file before the document.
 */
#include "host/patch_state.h"

namespace host {

namespace {

// MIDI, blob and unknown pins are never written into a saved patch.
bool keptWithPatch(PinType type) {
    return type != PinType::Midi && type != PinType::Blob && type != PinType::Unknown;
}

// Texts stay texts, and every other value is saved through numberOf.
WrittenValue writtenOf(const Value& value) {
    if (const std::string* text = std::get_if<std::string>(&value)) return *text;
    return numberOf(value);
}

// Both paths go through weakly_canonical, so "a/../b" and "b" count as the same folder.
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    return std::filesystem::weakly_canonical(a, error) ==
           std::filesystem::weakly_canonical(b, error);
}

} // namespace

// Inputs fed by connections, voice activity or automation are in patch.driven and are left out,
// because their value does not belong to the patch entry.
PatchState::PatchState(Patch& patch) : patch_(patch) {
    Engine& engine = patch_.engine();
    for (const auto& [id, node] : patch_.nodes) {
        const ModuleDescription& d = engine.node(node).description();
        for (size_t i = 0; i < d.pins.size(); ++i) {
            const auto pin = static_cast<int32_t>(i);
            if (d.pins[i].direction == Direction::In && keptWithPatch(d.pins[i].type) &&
                !patch_.driven.count({node, pin}))
                initial_[{node, pin}] = engine.node(node).inputValue(pin);
        }
    }
}

PatchDocument PatchState::document(const PatchEditors* editors, const std::string& sharedMemory,
                                   const std::filesystem::path& folder) const {
    PatchDocument doc = patch_.document;
    doc.sharedMemory = sharedMemory;
    const std::filesystem::path base = patch_.engine().context().baseDir;
    // When saving to another folder, relative file names are rebuilt from the base folder so that
    // they still point at the same files.
    const bool moved = !samePath(folder, base);
    auto absolute = [&](std::string& name) {
        if (moved && !name.empty() && std::filesystem::path(name).is_relative())
            name = (base / name).lexically_normal().string();
    };
    for (SourceEntry& s : doc.sources)
        if (s.fields.contains("file") && s.fields["file"].is_string()) {
            std::string name = s.fields["file"].get<std::string>();
            absolute(name);
            s.fields["file"] = name;
        }
    for (ModuleEntry& m : doc.modules) {
        const int32_t node = patch_.node(m.id);
        if (node < 0) continue;
        const ModuleDescription& d = patch_.engine().node(node).description();
        // The written entries by pin index, so that a pin written by its index is found too.
        auto written = [&](int32_t pin) -> WrittenValue* {
            for (auto& [name, value] : m.pins) {
                int32_t at = d.findPin(name);
                // The length limit keeps stoi within int range.
                if (at < 0 && !name.empty() &&
                    name.find_first_not_of("0123456789") == std::string::npos && name.size() < 6)
                    at = std::stoi(name);
                if (at == pin) return &value;
            }
            return nullptr;
        };
        for (size_t i = 0; i < d.pins.size(); ++i) {
            const auto pin = static_cast<int32_t>(i);
            auto before = initial_.find({node, pin});
            if (before == initial_.end()) continue;
            const Value now = patch_.engine().node(node).inputValue(pin);
            WrittenValue* entry = written(pin);
            // Only changed values are written: an existing entry is overwritten, otherwise a new
            // entry is added under the pin's name. The lookup is repeated so the file-path step
            // below also sees a new entry.
            if (!(now == before->second)) {
                if (entry)
                    *entry = writtenOf(now);
                else
                    m.pins.emplace_back(d.pins[i].name, writtenOf(now));
                entry = written(pin);
            }
            // A file-path pin's written name is made absolute as well, whether or not its value
            // changed.
            if (entry && d.pins[i].filePath)
                if (std::string* name = std::get_if<std::string>(entry)) absolute(*name);
        }
        if (editors && editors->hasEditor(m.id)) m.editor = editors->state(m.id);
    }
    return doc;
}

std::vector<SavedBlock> PatchState::blocks() const {
    std::vector<SavedBlock> out;
    // Copies every block the store still finds under its name.
    for (const std::string& name : patch_.store().blockNames())
        if (const std::vector<float>* block = patch_.store().findBlock(name))
            out.push_back({name, *block});
    return out;
}

SavedState PatchState::capture(const PatchEditors* editors,
                               const std::filesystem::path& file) const {
    SavedState saved;
    saved.file = file;
    // The document names its blocks file by file name only, so the two files belong in one folder.
    saved.blocksFile = blocksFileOf(file);
    saved.blocks = encodeSharedBlocks(blocks());
    const std::filesystem::path folder = std::filesystem::absolute(file).parent_path();
    saved.document =
        writePatchDocument(document(editors, saved.blocksFile.filename().string(), folder));
    return saved;
}

std::filesystem::path blocksFileOf(const std::filesystem::path& file) {
    std::filesystem::path blocks = file;
    blocks.replace_extension(".blocks");
    return blocks;
}

// Refuses standard output, a name with no file name part, a name whose blocks file would be the
// name itself (an existing ".blocks" extension), and a target that is one of the inputs.
void refuseStateTarget(const std::filesystem::path& file, const std::vector<InputFile>& inputs) {
    const std::string name = printableName(file.string());
    if (file == "-")
        throw HostError("standard output cannot take a saved state: its shared memory goes to a "
                        "file beside it");
    if (file.filename().empty() || blocksFileOf(file) == file)
        throw HostError(name + ": a saved patch needs a name whose shared memory file (" +
                        printableName(blocksFileOf(file).string()) + ") is another file");
    refuseInputs(file, inputs);
    refuseInputs(blocksFileOf(file), inputs);
}

void writeSavedState(const SavedState& state, const std::vector<InputFile>& inputs) {
    refuseStateTarget(state.file, inputs);
    // The blocks first: a document that names them finds them whole.
    OutputFile blocks(state.blocksFile, inputs);
    blocks.write(state.blocks.data(), state.blocks.size());
    blocks.commit();
    writeOutputText(state.file, state.document, inputs);
}

} // namespace host
