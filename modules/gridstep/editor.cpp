// Gridstep's editor: draws nothing itself. It spreads the processor's page views over 82
// single-value pins the host's panel widgets show, and packs the user's changes to the 64 step
// controls into a page edit for the processor. Editor and processor meet only through the blob
// pins the description binds (page view in, page edit out).
#include <cstring>

#include "mp/mp.h"
#include "pins.h"

namespace {

using namespace mp;
using namespace gridstep;

constexpr int32_t PAGE_BYTES = PAGE_BLOB_FLOATS * 4;

class ModuleGui : public MpGuiBase {
  public:
    explicit ModuleGui(IMpUnknown* hostObject) : MpGuiBase(hostObject) {
        initEditorPin(EDITOR_SPARE, spare);
        initEditorPin(EDITOR_PAGE_VIEW, pageView, &ModuleGui::pageViewArrived);
        initEditorPin(EDITOR_PAGE_EDIT, pageEdit);
        for (int32_t i = 0; i < EDITOR_SHOWN_FLOATS; ++i) {
            const int32_t pin = EDITOR_PAGE + i;
            if (pin < EDITOR_ACC1_1)
                initEditorPin(pin, shown[i]);
            else
                initEditorPin(pin, shown[i], &ModuleGui::stepControlsChanged);
        }
        pageEdit.value.reserve(PAGE_BYTES);
    }

  private:
    // Each page-view float that differs from its pin is stored there and sent; the step
    // controls the processor confirms after an edit are therefore not sent again.
    void pageViewArrived() {
        if (pageView.value.getSize() != PAGE_BYTES) return;
        float view[PAGE_BLOB_FLOATS];
        std::memcpy(view, pageView.value.getData(), PAGE_BYTES);
        for (int32_t i = 0; i < EDITOR_SHOWN_FLOATS; ++i)
            shown[i].setValue(view[i]);
    }

    // A page edit: float 0 and 65-127 zero, 1-64 the step controls; sent only when it differs
    // from the last one.
    void stepControlsChanged() {
        float edit[PAGE_BLOB_FLOATS] = {};
        for (int32_t j = 0; j < EDITOR_EDIT_FLOATS; ++j)
            edit[1 + j] = shown[EDITOR_ACC1_1 - EDITOR_PAGE + j].value;
        if (pageEdit.value.equals(PAGE_BYTES, edit)) return;
        pageEdit.value.assign(PAGE_BYTES, edit);
        sendEditorPin(pageEdit);
    }

    MpGuiBlobPin spare;
    MpGuiBlobPin pageView;
    MpGuiBlobPin pageEdit;
    MpGuiFloatPin shown[EDITOR_SHOWN_FLOATS]; // editor pins 3-84
};

} // namespace

MP_REGISTER_EDITOR(ModuleGui, u"ZEMO16-ZIZAZEV");
