// Generation 3 binary interface.
//
// Every interface is an abstract class whose only members are pure virtual functions in the
// original slot order and which has no virtual destructor, so that its table is a plain array
// of function pointers in slot order (Itanium C++ ABI). Slots only the host defines are
// declared as placeholders (`reservedN`) so that the numbering matches.
//
// This header is shared by the libraries and the host; it depends on nothing but <cstdint>.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define MP_EXPORT __attribute__((visibility("default")))
#else
#define MP_EXPORT
#endif

namespace mp {

struct MpGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

constexpr bool operator==(const MpGuid& a, const MpGuid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i]) return false;
    return true;
}

// Interface identifiers, registry form in the comments.
// {00000000-0000-C000-0000-000000000046}
inline constexpr MpGuid IID_IUNKNOWN{
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {9A7904B7-7F7F-4D61-B558-C1A6695BB638}
inline constexpr MpGuid IID_IMPFACTORY{
    0x9A7904B7, 0x7F7F, 0x4D61, {0xB5, 0x58, 0xC1, 0xA6, 0x69, 0x5B, 0xB6, 0x38}};
// {2B0DFC7E-A539-49CD-B72D-32FF9DF0D9E4}
inline constexpr MpGuid IID_IMPPLUGIN{
    0x2B0DFC7E, 0xA539, 0x49CD, {0xB7, 0x2D, 0x32, 0xFF, 0x9D, 0xF0, 0xD9, 0xE4}};
// {CACB3203-4A57-4209-9E00-0C4B950457F6}
inline constexpr MpGuid IID_IMPUSERINTERFACE{
    0xCACB3203, 0x4A57, 0x4209, {0x9E, 0x00, 0x0C, 0x4B, 0x95, 0x04, 0x57, 0xF6}};
// {4F1B532F-3C46-4927-A498-614867425BE7}
inline constexpr MpGuid IID_PROCESSORHOST{
    0x4F1B532F, 0x3C46, 0x4927, {0xA4, 0x98, 0x61, 0x48, 0x67, 0x42, 0x5B, 0xE7}};
// {174F9DDC-1850-40DB-BAF0-E0B41D079645}
inline constexpr MpGuid IID_EDITORHOST{
    0x174F9DDC, 0x1850, 0x40DB, {0xBA, 0xF0, 0xE0, 0xB4, 0x1D, 0x07, 0x96, 0x45}};
// {0157347B-3FD3-4CEE-947E-88F694349254}
inline constexpr MpGuid IID_ISEGRAPHICSCOMPOSITED{
    0x0157347B, 0x3FD3, 0x4CEE, {0x94, 0x7E, 0x88, 0xF6, 0x94, 0x34, 0x92, 0x54}};
// {2A3F4D28-52C5-4A31-BF85-B79853265F65}
inline constexpr MpGuid IID_COMPOSITEDHOST{
    0x2A3F4D28, 0x52C5, 0x4A31, {0xBF, 0x85, 0xB7, 0x98, 0x53, 0x26, 0x5F, 0x65}};

// Result codes of every interface operation.
inline constexpr int32_t RESULT_OK = 0;
inline constexpr int32_t RESULT_FAILED = -1;      // an exception was caught at the boundary
inline constexpr int32_t RESULT_UNSUPPORTED = -2; // unknown identifier, class id or kind

// Instance kinds of makeInstance.
inline constexpr int32_t INSTANCE_PROCESSOR = 0;
inline constexpr int32_t INSTANCE_EDITOR = 1;

// BlockEvent kinds.
inline constexpr int32_t EV_VALUE = 100;
inline constexpr int32_t EV_STREAM_ON = 101;
inline constexpr int32_t EV_STREAM_OFF = 102;
inline constexpr int32_t EV_MIDI = 103;
inline constexpr int32_t EV_START = 104;

// Pin data types and directions.
inline constexpr int32_t DT_TEXT = 1;
inline constexpr int32_t DT_MIDI = 2;
inline constexpr int32_t DT_BOOL = 4;
inline constexpr int32_t DT_AUDIO = 5;
inline constexpr int32_t DT_FLOAT = 6;
inline constexpr int32_t DT_INT = 8;
inline constexpr int32_t DT_BLOB = 10;
inline constexpr int32_t DIR_IN = 0;
inline constexpr int32_t DIR_OUT = 1;

// One time-stamped event of a processBlock call; a chain owned by the host, valid during the
// call. The data is `extra` when it is not null, else the inline bytes.
struct BlockEvent {
    int32_t time; // sample offset within the block
    int32_t kind; // EV_*
    int32_t pin;  // pin index (kinds 100-103)
    int32_t size; // byte size of the value or MIDI message
    uint8_t data[8];
    const void* extra;
    const BlockEvent* next;
};

// Slots 0-2 of every interface.
class IMpUnknown {
  public:
    virtual int32_t queryInterface(const MpGuid* iid, void** object) = 0; // 0
    virtual int32_t addRef() = 0;                                         // 1
    virtual int32_t release() = 0;                                        // 2
};

class IMpFactory : public IMpUnknown {
  public:
    virtual int32_t makeInstance(const char16_t* classId, int32_t kind, IMpUnknown* host,
                                 void** object) = 0;                                     // 3
    virtual int32_t describeSdk(int32_t* version, int32_t length, char16_t* buffer) = 0; // 4
};

// Processor side.
class IMpPlugin : public IMpUnknown {
  public:
    virtual int32_t openModule() = 0;                                                  // 3
    virtual int32_t assignPinBuffer(int32_t pin, float* buffer) = 0;                   // 4
    virtual void processBlock(int32_t count, const BlockEvent* events) = 0;            // 5
    virtual int32_t receiveFromEditor(int32_t id, int32_t size, const void* data) = 0; // 6
};

class ProcessorHost : public IMpUnknown {
  public:
    virtual int32_t hostSetPin(int32_t time, int32_t pin, int32_t size, const void* data) = 0; // 3
    virtual int32_t hostSetStreaming(int32_t time, int32_t pin, bool streaming) = 0;           // 4
    virtual int32_t hostSleep() = 0;                                                           // 5
    virtual int32_t reserved6() = 0;                                                           // 6
    virtual int32_t hostBlockSize(int32_t* size) = 0;                                          // 7
    virtual int32_t hostSampleRate(float* rate) = 0;                                           // 8
    virtual int32_t reserved9() = 0;
    virtual int32_t reserved10() = 0;
    virtual int32_t reserved11() = 0;
    virtual int32_t reserved12() = 0;
    virtual int32_t reserved13() = 0;
    virtual int32_t reserved14() = 0;
    virtual int32_t reserved15() = 0;
    virtual int32_t hostSharedMemory(const char16_t* name, void** block, float sampleRate,
                                     int32_t size, int32_t* created) = 0; // 16
    virtual int32_t hostResolveFile(const char16_t* name, int32_t maxChars,
                                    char16_t* buffer) = 0; // 17
};

// Editor side: declared here for the host and the editor base.
struct MpRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct MpSize {
    int32_t width;
    int32_t height;
};

// The host's drawing surface for paint; not an IMpUnknown,
// it lives for the duration of one paint call. Colours are 0x00BBGGRR.
class DrawingContext {
  public:
    virtual void* createSolidBrush(uint32_t colour) = 0;
    virtual int32_t fillRect(const MpRect* rect, void* brush) = 0;
    virtual void* createPen(int32_t style, int32_t width, uint32_t colour) = 0;
    virtual void* selectObject(void* handle) = 0; // returns the previous handle
    virtual int32_t deleteObject(void* handle) = 0;
    virtual int32_t moveTo(int32_t x, int32_t y) = 0;
    virtual int32_t lineTo(int32_t x, int32_t y) = 0;
};

class IMpUserInterface : public IMpUnknown {
  public:
    virtual int32_t openEditor() = 0; // 3
    virtual int32_t setEditorPin(int32_t pin, int32_t voice, int32_t size,
                                 const void* data) = 0;                             // 4
    virtual int32_t notifyEditorPin(int32_t pin, int32_t voice) = 0;                // 5
    virtual int32_t receiveMessage(int32_t id, int32_t size, const void* data) = 0; // 6
    virtual int32_t reserved7() = 0;                                                // 7
    virtual int32_t reserved8(int32_t value) = 0;                                   // 8
};

class EditorHost : public IMpUnknown {
  public:
    virtual int32_t editorSetPin(int32_t pin, int32_t size, const void* data,
                                 int32_t voice) = 0; // 3
    virtual int32_t reserved4() = 0;
    virtual int32_t reserved5() = 0;
    virtual int32_t reserved6() = 0;
    virtual int32_t reserved7() = 0;
    virtual int32_t reserved8() = 0;
    virtual int32_t reserved9() = 0;
    virtual int32_t editorResolveFile(const char16_t* name, int32_t maxChars,
                                      char16_t* buffer) = 0; // 10
};

class ISeGraphicsComposited : public IMpUnknown {
  public:
    virtual int32_t paint(DrawingContext* dc) = 0;                               // 3
    virtual int32_t measure(int32_t width, int32_t height, MpSize* desired) = 0; // 4
    virtual int32_t arrange(int32_t a, int32_t b, int32_t c, int32_t d) = 0;     // 5
    virtual int32_t hostOperation6() = 0;                                        // 6
    virtual int32_t hostOperation7() = 0;                                        // 7
    virtual int32_t hostOperation8(int32_t a, int32_t b, int32_t c) = 0;         // 8
    virtual int32_t hostOperation9(int32_t a, int32_t b, int32_t c) = 0;         // 9
    virtual int32_t hostOperation10(int32_t a, int32_t b, int32_t c) = 0;        // 10
};

class CompositedHost : public IMpUnknown {
  public:
    virtual int32_t reserved3() = 0;
    virtual int32_t reserved4() = 0;
    virtual int32_t reserved5() = 0;
    virtual int32_t invalidateRect(const MpRect* rect) = 0; // 6; null = whole panel
    virtual int32_t reserved7() = 0;
    virtual int32_t getDrawingStyle(const char16_t* name, void* style, void* second) = 0; // 8
};

} // namespace mp

// The one export of every generation 3 library: stores the factory (as IMpUnknown) and
// returns RESULT_OK.
extern "C" MP_EXPORT int32_t MP_GetFactory(void** factory);
using MpGetFactoryFunction = int32_t (*)(void** factory);
