// Pathkeep: keeps a file name and hands on its full path. The processor resolves its File Name
// input and sends the result on Full Path; the editor, whose pin values the host stores with
// the patch, remembers the name, resolves it for display and keeps two mirrored text slots.
#include "mp/mp.h"
#include "pins.h"

namespace {

using namespace mp;
using namespace pathkeep;

constexpr char16_t kClassId[] = u"ZEMO Full Path Memory-x16";

// The text a resolver wrote into `buffer`, up to its terminator (or the whole buffer).
std::u16string resolvedText(const char16_t (&buffer)[kMaxPath]) {
    size_t length = 0;
    while (length < kMaxPath && buffer[length] != 0)
        ++length;
    return std::u16string(buffer, length);
}

class Module : public MpBase {
  public:
    explicit Module(IMpUnknown* host) : MpBase(host) {
        initPin(kFileName, fileName);
        initPin(kFullPath, fullPath);
    }

    void pinsUpdated() override {
        if (!fileName.isUpdated) return;
        char16_t buffer[kMaxPath] = {};
        if (host) host->hostResolveFile(fileName.value.c_str(), kMaxPath, buffer);
        std::u16string path = resolvedText(buffer);
        if (path != fullPath.value) fullPath.setValue(path);
    }

  private:
    MpTextInPin fileName;
    MpTextOutPin fullPath;
};

class ModuleGui : public MpGuiBase {
  public:
    explicit ModuleGui(IMpUnknown* host) : MpGuiBase(host) {
        initEditorPin(kName, name, &ModuleGui::propagate);
        initEditorPin(kMirrorA, mirrorA, &ModuleGui::mirrorAChanged);
        initEditorPin(kMirrorB, mirrorB, &ModuleGui::mirrorBChanged);
        initEditorPin(kPath, path);
        initEditorPin(kNameInput, nameInput, &ModuleGui::nameInputChanged);
        initEditorPin(kNameCopy, nameCopy);
    }

    int32_t openEditor() override {
        try {
            propagate();
            return RESULT_OK;
        } catch (...) {
            return RESULT_FAILED;
        }
    }

  private:
    // Name goes to Name Copy and Name Input, its full path to Path; each is sent only when it
    // changes.
    void propagate() {
        nameCopy.setValue(name.value);
        nameInput.setValue(name.value);
        char16_t buffer[kMaxPath] = {};
        if (editorHost) editorHost->editorResolveFile(name.value.c_str(), kMaxPath, buffer);
        path.setValue(resolvedText(buffer));
    }

    void mirrorAChanged() { mirrorB.setValue(mirrorA.value); }
    void mirrorBChanged() { mirrorA.setValue(mirrorB.value); }

    void nameInputChanged() {
        name.setValue(nameInput.value);
        propagate();
    }

    MpGuiTextPin name;
    MpGuiTextPin mirrorA;
    MpGuiTextPin mirrorB;
    MpGuiTextPin path;
    MpGuiTextPin nameInput;
    MpGuiTextPin nameCopy;
};

} // namespace

MP_REGISTER_PROCESSOR(Module, kClassId);
MP_REGISTER_EDITOR(ModuleGui, kClassId);
