// modhost validate: the pieces shared by the command, its checks and the allocation counter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/types.h"

namespace validate {

enum class Outcome { Pass, Warn, Fail };
const char* outcomeName(Outcome outcome);

// One module class to check: a generation 2 library, or one class of a generation 3 library.
struct Target {
    std::filesystem::path library;
    std::string name; // "Blend", "Envelo" or "Pulseclock/ZEMO BPM Tempo"
    int generation = 0;
    std::string classId;                  // generation 3
    host::ModuleDescription description;  // generation 3: from the description file
    std::vector<std::string> allClassIds; // generation 3: every class the file describes
};

struct Params {
    uint64_t seed = 1;
    bool full = false;
};

struct Result {
    Outcome outcome = Outcome::Pass;
    std::string detail;
    std::string figure;  // a measurement worth showing, never a reason to fail
    uint64_t digest = 0; // determinism: what the run produced
};

// Thrown by a check on the first fault it finds; the child turns it into a failed result.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using CheckFunction = Result (*)(const Target&, const Params&);

struct Check {
    const char* name;
    CheckFunction run;
    bool perLibrary;   // once per library file rather than once per class
    bool twoProcesses; // run twice in fresh processes and compare the digests
};
const std::vector<Check>& allChecks();
const Check* findCheck(const std::string& name);

// Counts the allocations and frees a plug-in makes while armed, including those it makes
// through the C++ runtime; the host's own are not counted.
namespace alloc {
void watch(const std::filesystem::path& library); // after the library is loaded
void arm(bool on);
struct Counts {
    long allocations = 0;
    long frees = 0;
};
Counts take();       // the counts since the last take, then zero
bool countsMalloc(); // false where a sanitizer owns malloc (operator new is still counted)
} // namespace alloc

// Classes whose instances share state on purpose, so that a second fresh instance in the same
// process need not repeat the first: the sequencer's pattern lanes live in host-shared memory,
// the voice tagger's generator is per thread.
bool keepsSharedState(const std::string& classId);

} // namespace validate
