// Class factory, registry and the library's entry point.
#include "mp/factory.h"

#include <cstdio>

namespace mp {

// The function-local static is created by whichever comes first (a registration from a static
// initialiser or MP_GetFactory) and destroyed from the library's exit list when it unloads.
MpFactory& MpFactory::instance() {
    // The function-local static is initialised once, even when called from several threads.
    static MpFactory factory;
    return factory;
}

int32_t MpFactory::sdkVersion() {
#if MP_LEGACY_BUILD
    return 30000;
#else
    return 30400;
#endif
}

int32_t MpFactory::queryInterface(const MpGuid* iid, void** object) {
    if (!object) return RESULT_FAILED;
    if (iid && (*iid == IID_IUNKNOWN || *iid == IID_IMPFACTORY)) {
        *object = static_cast<IMpFactory*>(this);
        addRef();
        return RESULT_OK;
    }
    *object = nullptr;
    return RESULT_UNSUPPORTED;
}

// The class id and kind choose a creator. An unknown id, an unknown kind or a missing creator
// gives unsupported, and a null out-pointer is checked only after that. Exceptions from a creator,
// such as an editor constructor whose host lacks an interface, become RESULT_FAILED.
int32_t MpFactory::makeInstance(const char16_t* classId, int32_t kind, IMpUnknown* host,
                                void** object) {
    try {
        if (!classId) return RESULT_UNSUPPORTED;
        const auto found = registry_.find(std::u16string(classId));
        if (found == registry_.end()) return RESULT_UNSUPPORTED;
        MpCreator creator = nullptr;
        if (kind == INSTANCE_PROCESSOR)
            creator = found->second->makeProcessor;
        else if (kind == INSTANCE_EDITOR)
            creator = found->second->makeEditor;
        else
            return RESULT_UNSUPPORTED;
        if (!creator) return RESULT_UNSUPPORTED;
        if (!object) return RESULT_FAILED;
        IMpUnknown* created = creator(host);
        if (!created) return RESULT_FAILED;
        *object = created;
        // The added reference leaves the new object at a count of 1, owned by the caller.
        created->addRef(); // objects start at 0
        return RESULT_OK;
    } catch (...) {
        return RESULT_FAILED;
    }
}

// Writes the version when asked. The text is copied only when there is a buffer of length 1 or
// more.
int32_t MpFactory::describeSdk(int32_t* version, int32_t length, char16_t* buffer) {
    try {
        if (version) *version = sdkVersion();
        if (buffer && length > 0) {
            // The number is the building compiler's own (GCC major * 100 + minor).
            char text[64];
#if defined(__GNUC__)
            const int compiler = __GNUC__ * 100 + __GNUC_MINOR__;
#else
            const int compiler = 0;
#endif
            std::snprintf(text, sizeof text, "MS Compiler V%d", compiler);
            int32_t i = 0;
            // At most length - 1 characters are copied, each byte widened, and then a terminator
            // is added. Example: length 5 gives four characters and a 0.
            for (; i < length - 1 && text[i] != 0; ++i)
                buffer[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
            buffer[i] = 0;
        }
        return RESULT_OK;
    } catch (...) {
        return RESULT_FAILED;
    }
}

// The first registration of an id creates its entry, which processor and editor creators share. A
// later registration of the same kind overwrites the creator. Any kind other than
// INSTANCE_PROCESSOR sets the editor creator.
int32_t MpFactory::registerClass(const char16_t* classId, int32_t kind, MpCreator creator) {
    std::u16string key(classId);
    auto& entry = registry_[key];
    if (!entry) {
        entry = std::make_unique<ModuleClassEntry>();
        entry->classId = std::move(key);
    }
    (kind == INSTANCE_PROCESSOR ? entry->makeProcessor : entry->makeEditor) = creator;
    return RESULT_OK;
}

int32_t registerProcessorClass(const char16_t* classId, MpCreator creator) {
    return MpFactory::instance().registerClass(classId, INSTANCE_PROCESSOR, creator);
}

int32_t registerEditorClass(const char16_t* classId, MpCreator creator) {
    return MpFactory::instance().registerClass(classId, INSTANCE_EDITOR, creator);
}

} // namespace mp

// Returns the singleton through queryInterface, which adds a reference. A null pointer gives
// RESULT_FAILED.
extern "C" MP_EXPORT int32_t MP_GetFactory(void** factory) {
    return mp::MpFactory::instance().queryInterface(&mp::IID_IUNKNOWN, factory);
}
