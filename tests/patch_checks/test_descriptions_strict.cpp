// Description files: every fault named by file and JSON path, in our words.
#include <gtest/gtest.h>

#include <fstream>

#include "host/gen3_node.h"

namespace {

// Writes the text to the file, parses it, and returns the HostError message, or "no fault" when
// parsing succeeds. Other exception types pass through and fail the test.
std::string faultOf(const std::string& text, const std::filesystem::path& file) {
    {
        // The stream lives in its own block, so it is closed and flushed before the file is read
        // below.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    try {
        host::readGen3Descriptions(file);
    } catch (const host::HostError& e) {
        // what() carries the whole message, including the file prefix that the loop checks.
        return e.what();
    }
    return "no fault";
}

TEST(DescriptionFile, EveryFaultNamesTheFileAndItsPlace) {
    // One path serves every case; faultOf truncates it before each write.
    const auto file = std::filesystem::path(testing::TempDir()) / "Faulty.json";
    const std::string pin = R"({"name": "In", "direction": "in", "type": "audio"})";
    // Wraps the given pin objects into a single class with classId X, so pin faults are reported
    // under /classes/0/pins/N.
    auto cls = [](const std::string& fields) {
        return R"({"classes": [{"classId": "X", "pins": [)" + fields + "]}]}";
    };
    // Each case pairs a file text with a fragment of the expected message. Paths count from 0, so
    // in the duplicate-pin case the second pin is /pins/1. The cut text {"classes": [ is 13 bytes
    // long, so the syntax error sits at byte 13, its end. The bindings case fails because the
    // editor declares no pins at all.
    struct Case {
        std::string text;
        std::string fault; // after "<file>: "
    } cases[] = {
        {R"({"classes": [{"classId": "X", "name": [1], "pins": []}]})",
         "/classes/0/name: expected a text, found array"},
        {R"({"classes": [{"classId": 7, "pins": []}]})",
         "/classes/0/classId: expected a text, found number"},
        {R"({"classes": [{"classId": "X", "about": {}, "pins": []}]})",
         "/classes/0/about: expected a text, found object"},
        {R"({"classes": [{"classId": "X", "pins": {}}]})", "/classes/0/pins: expected an array"},
        {R"({"classes": [{"classId": "X"}]})", "/classes/0: missing field \"pins\""},
        {R"({"classes": [{"classId": "X", "pinz": []}]})",
         "/classes/0/pinz: unknown field \"pinz\" (did you mean \"pins\"?)"},
        {R"({"clases": []})", "/clases: unknown field \"clases\" (did you mean \"classes\"?)"},
        {R"({"classes": []})", "/classes: no class described"},
        {R"([1])", "a module description is a JSON object"},
        {R"({"classes": [)", "byte 13: syntax error"},
        {cls(R"({"name": ["In"], "direction": "in", "type": "audio"})"),
         "/classes/0/pins/0/name: expected a text, found array"},
        {cls(R"({"name": "In", "direction": true, "type": "audio"})"),
         "/classes/0/pins/0/direction: expected a text, found boolean"},
        {cls(R"({"name": "In", "direction": "up", "type": "audio"})"),
         "/classes/0/pins/0/direction: expected \"in\" or \"out\""},
        {cls(R"({"name": "In", "direction": "in", "type": "audoi"})"),
         "/classes/0/pins/0/type: unknown type \"audoi\" (did you mean \"audio\"?)"},
        {cls(R"({"name": "In", "direction": "in", "type": "audio", "default": 0})"),
         "/classes/0/pins/0/default: expected a text, found number"},
        {cls(R"({"name": "In", "direction": "in", "type": "audio", "default": "loud"})"),
         "/classes/0/pins/0/default: \"loud\" is not a number"},
        {cls(R"({"name": "In", "direction": "in", "type": "float", "list": "range 10,0"})"),
         "/classes/0/pins/0/list: expected \"range lo,hi\" with lo at most hi"},
        {cls(R"({"name": "In", "direction": "in", "type": "int", "list": "Lin=0,Exp"})"),
         "/classes/0/pins/0/list: expected \"caption=value,...\""},
        {cls(R"({"name": "In", "direction": "in", "type": "int", "list": "Lin=0,Exp=x"})"),
         "/classes/0/pins/0/list: expected \"caption=value,...\""},
        {cls(R"({"name": "F", "direction": "in", "type": "int", "file": "x16"})"),
         "/classes/0/pins/0/file: only text pins name files"},
        {cls(R"({"name": "In", "direction": "in", "type": "audio", "defualt": "0"})"),
         "/classes/0/pins/0/defualt: unknown field \"defualt\" (did you mean \"default\"?)"},
        {cls(pin + "," + pin), "/classes/0/pins/1/name: pin name \"In\" is used twice"},
        {R"({"classes": [{"classId": "X", "pins": [], "editor": {"bindings": [[0, 0]]}}]})",
         "/classes/0/editor/bindings/0/0: expected the index of one of the 0 editor pins"},
        {R"({"classes": [{"classId": "X", "pins": []}, {"classId": "X", "pins": []}]})",
         "/classes/1/classId: class \"X\" is described twice"},
    };
    // Every case reuses the same file, so each case's message must name that one path.
    for (const Case& c : cases) {
        std::string fault = faultOf(c.text, file);
        // rfind from position 0 can only match at the start, so the message must begin with the
        // file path and a colon.
        EXPECT_EQ(fault.rfind(file.string() + ": ", 0), 0u) << c.text << "\n" << fault;
        // The fragment may sit anywhere after that prefix.
        EXPECT_NE(fault.find(c.fault), std::string::npos) << c.text << "\n" << fault;
    }
    // What the documentation shows is read as it stands.
    EXPECT_EQ(faultOf(R"({"classes": [{"classId": "X", "name": "N", "about": "A",
        "pins": [{"name": "Attack", "direction": "in", "type": "float", "default": "2",
                  "list": "range 0,10"},
                 {"name": "Curve", "direction": "in", "type": "int", "default": "Exp",
                  "list": "Lin=0,Exp=1,Log=2"},
                 {"name": "File", "direction": "in", "type": "text", "file": "x16"},
                 {"name": "Out", "direction": "out", "type": "audio"}],
        "editor": {"pins": [{"name": "Name", "type": "text", "default": ""}],
                   "bindings": [[0, 2]]}}]})",
                      file),
              "no fault");
    // Removed once, after every case and the valid example have been read.
    std::filesystem::remove(file);
}

} // namespace
