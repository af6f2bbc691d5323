// Class factory and registration.
//
// A module registers itself with one line in its .cpp, at namespace scope:
//
//     MP_REGISTER_PROCESSOR(Module, u"ZEMOLAB ZEMO-ADSR D");
//     MP_REGISTER_EDITOR(ModuleGui, u"ZEMO16-ZIZAZEV");
//
// The registration runs from a static initialiser while the library loads. It calls into the
// framework's factory translation unit, which also defines MP_GetFactory, so every plug-in
// that registers a class carries the entry point.
#pragma once

#include "mp/interfaces.h"

#include <map>
#include <memory>
#include <new>
#include <string>

namespace mp {

// Allocates a module object constructed with the host object; null when allocation yields
// nothing. A constructor exception frees the storage and propagates.
using MpCreator = IMpUnknown* (*)(IMpUnknown* host);

struct ModuleClassEntry {
    std::u16string classId;
    MpCreator makeProcessor = nullptr;
    MpCreator makeEditor = nullptr;
};

class MpFactory final : public IMpFactory {
  public:
    // The library-wide singleton, created on first use and destroyed when the library unloads.
    static MpFactory& instance();

    int32_t queryInterface(const MpGuid* iid, void** object) override;
    int32_t addRef() override { return 16; } // the factory lives as long as the library
    int32_t release() override { return 1; }
    int32_t makeInstance(const char16_t* classId, int32_t kind, IMpUnknown* host,
                         void** object) override;
    int32_t describeSdk(int32_t* version, int32_t length, char16_t* buffer) override;

    int32_t registerClass(const char16_t* classId, int32_t kind, MpCreator creator);

    // The interface version describeSdk reports: 30400, or 30000 in the older build.
    static int32_t sdkVersion();

    MpFactory(const MpFactory&) = delete;
    MpFactory& operator=(const MpFactory&) = delete;

  private:
    MpFactory() = default;
    ~MpFactory() = default;

    std::map<std::u16string, std::unique_ptr<ModuleClassEntry>> registry_;
};

// Called only from static initialisers; both return 0.
int32_t registerProcessorClass(const char16_t* classId, MpCreator creator);
int32_t registerEditorClass(const char16_t* classId, MpCreator creator);

template <class T> IMpUnknown* createProcessor(IMpUnknown* host) {
    IMpPlugin* object = new (std::nothrow) T(host);
    return object;
}

template <class T> IMpUnknown* createEditor(IMpUnknown* host) {
    IMpUserInterface* object = new (std::nothrow) T(host);
    return object;
}

template <class T> struct ProcessorRegistration {
    explicit ProcessorRegistration(const char16_t* classId)
        : result(registerProcessorClass(classId, &createProcessor<T>)) {}
    int32_t result;
};

template <class T> struct EditorRegistration {
    explicit EditorRegistration(const char16_t* classId)
        : result(registerEditorClass(classId, &createEditor<T>)) {}
    int32_t result;
};

} // namespace mp

#define MP_DETAIL_CONCAT2(a, b) a##b
#define MP_DETAIL_CONCAT(a, b) MP_DETAIL_CONCAT2(a, b)

#define MP_REGISTER_PROCESSOR(Class, classId)                                                      \
    [[maybe_unused]] static const ::mp::ProcessorRegistration<Class> MP_DETAIL_CONCAT(             \
        mpProcessorRegistration_, __LINE__) {                                                      \
        classId                                                                                    \
    }

#define MP_REGISTER_EDITOR(Class, classId)                                                         \
    [[maybe_unused]] static const ::mp::EditorRegistration<Class> MP_DETAIL_CONCAT(                \
        mpEditorRegistration_, __LINE__) {                                                         \
        classId                                                                                    \
    }
