// Waveload: fills the three shared wave tables (sine, saw and tri slots) from wave files found
// beside a reference file, and reports on three outputs whether each slot's file was taken.
// It makes no sound; all its work happens when an input's status changes.
#include <cstdio>
#include <string>

#include "pins.h"
#include "se2/SEModule_base.h"
#include "zemopm/wave_files.h"
#include "zemopm/wave_table.h"

namespace {

using namespace zemopm;

using namespace waveload; // the pin indices

constexpr float LOADED = 1.0f;
constexpr float NOT_LOADED = 0.000001f;

const char* const typeList = "sine=0,tri=1,saw=2,sqr=3,free=4";

// A file that is closed on every way out.
struct File {
    std::FILE* f;
    explicit File(const char* name) : f(std::fopen(name, "rb")) {}
    ~File() {
        if (f) std::fclose(f);
    }
    explicit operator bool() const { return f != nullptr; }
};

class Module : public SEModule_base {
  public:
    using SEModule_base::SEModule_base;

    bool getPinInfo(int32_t index, SEPinInfo* info) override {
        switch (index) {
        case DATAS_PATH:
            se2::describePin(info, &datasPath, DIR_IN, DT_TEXT, "Datas Path", nullptr, "zemow",
                             PIN_FILE_PATH);
            return true;
        case UPDATE_WAVEFORM:
            se2::describePin(info, &updateWaveform, DIR_IN, DT_ENUM, "Update Waveform", "0",
                             "off=0,on=1");
            return true;
        case SINE_TYPE:
            se2::describePin(info, &slots[0].type, DIR_IN, DT_ENUM, "Sine Type", "0", typeList);
            return true;
        case SINE_NBR:
            se2::describePin(info, &slots[0].number, DIR_IN, DT_ENUM, "Sine NBR", "0",
                             "range 0,255");
            return true;
        case SAW_TYPE:
            se2::describePin(info, &slots[1].type, DIR_IN, DT_ENUM, "Saw Type", "2", typeList);
            return true;
        case SAW_NBR:
            se2::describePin(info, &slots[1].number, DIR_IN, DT_ENUM, "Saw NBR", "17",
                             "range 0,255");
            return true;
        case TRI_TYPE:
            se2::describePin(info, &slots[2].type, DIR_IN, DT_ENUM, "tri Type", "1", typeList);
            return true;
        case TRI_NBR:
            se2::describePin(info, &slots[2].number, DIR_IN, DT_ENUM, "Tri NBR", "3",
                             "range 0,255");
            return true;
        case TEST1:
            se2::describePin(info, &slots[0].statusOut, DIR_OUT, DT_FLOAT, "Test1", "0");
            return true;
        case TEST2:
            se2::describePin(info, &slots[1].statusOut, DIR_OUT, DT_FLOAT, "Test2", "0");
            return true;
        case TEST3:
            se2::describePin(info, &slots[2].statusOut, DIR_OUT, DT_FLOAT, "Test3", "0");
            return true;
        case READ_SEND:
            se2::describePin(info, &readSend, DIR_OUT, DT_AUDIO, "Read Send", "0");
            return true;
        default:
            return false;
        }
    }

    void open() override {
        SEModule_base::open();
        requestSharedTable(&slots[0].table, TABLE_ELEMENTS, SINE_TABLE, -1.0f);
        requestSharedTable(&slots[1].table, TABLE_ELEMENTS, SAW_TABLE, -1.0f);
        requestSharedTable(&slots[2].table, TABLE_ELEMENTS, TRI_TABLE, -1.0f);
        firstLoad = 0;
        for (Slot& s : slots)
            s.status = s.statusOut = NOT_LOADED;
        intptr_t clock = sampleClock();
        for (int32_t p = TEST1; p <= READ_SEND; ++p)
            pin(p)->setOutputStatus(clock, STATUS_ONE_CHANGE);
        setRoutine(se2::routine<&Module::sleepAway>());
    }

    void onInputStatusChanged(SEPin*) override {
        if (firstLoad == 0) {
            for (Slot& s : slots)
                remember(s);
            firstLoad = 1;
            for (int32_t k = 0; k < 3; ++k)
                load(k);
        }
        for (int32_t k = 0; k < 3; ++k) {
            Slot& s = slots[k];
            if (s.type != s.lastType || s.number != s.lastNumber) {
                remember(s);
                load(k);
            }
        }
    }

    void sleepAway(int32_t, int32_t) { callHost(HOST_SLEEP); }

  private:
    struct Slot {
        int16_t type = 0, number = 0;         // pins
        int16_t lastType = 0, lastNumber = 0; // the pair last loaded
        float* table = nullptr;
        float status = NOT_LOADED;
        float statusOut = 0.0f; // pin copy of status
        float header[HEADER_LENGTH] = {};
    };

    static void remember(Slot& s) {
        s.lastType = s.type;
        s.lastNumber = s.number;
    }

    void load(int32_t k) {
        Slot& s = slots[k];
        s.status = NOT_LOADED;
        // The reference file only has to exist.
        bool reference = datasPath && File(datasPath);
        // Empty when the reference path is too short to cut or the type has no name.
        std::string name = reference ? loaderFileName(datasPath, s.type, s.number) : std::string();
        if (!name.empty()) {
            File f(name.c_str());
            if (f) {
                size_t got = std::fread(s.header, sizeof(float), HEADER_LENGTH, f.f);
                // Truncation toward zero equals 2 exactly for [2, 3); NaN and huge values fail
                // without a conversion.
                float format = s.header[FORMAT_INDEX];
                if (got >= 4 && format >= FORMAT_NUMBER && format < FORMAT_NUMBER + 1)
                    s.status = LOADED;
            }
        }
        if (s.status == LOADED && s.table) {
            File f(name.c_str());
            // A short file replaces only the head; the rest keeps its content.
            if (f) std::fread(s.table, sizeof(float), FILE_ELEMENTS, f.f);
        }
        s.statusOut = s.status;
        pin(TEST1 + k)->setOutputStatus(sampleClock(), STATUS_ONE_CHANGE);
    }

    const char* datasPath = nullptr;
    int16_t updateWaveform = 0; // declared for the panel only
    float* readSend = nullptr;  // declared only, never written
    Slot slots[3];
    int32_t firstLoad = 0;
};

} // namespace

SE_MODULE_ENTRY(Module, "INIT Osc ZEMOPM", "INIT Osc ZEMOPM",
                "INIT Osc ZEMOPM 1.0: wave loader for the ZEMOPM oscillators, by Zemo")
