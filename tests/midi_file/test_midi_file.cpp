// The MIDI file reader: Standard MIDI Files of formats 0 and 1 with running status, system
// exclusive, tempo changes and SMPTE time; malformed files refused at the byte where the fault
// lies; and files nobody here wrote (shipped by Debian packages), compared event by event with
// midicsv's independent reading where that tool is installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "host/midi_file.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Big-endian: the last count bytes of value, highest first, so be(500000, 3) is 0x07 0xA1 0x20;
// higher bytes are dropped.
Bytes be(uint32_t value, int count) {
    Bytes out;
    for (int i = count - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

// a is taken by value, so the left operand is copied and neither argument changes.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A chunk is four tag characters, a four-byte big-endian body length and the body; only the first
// four characters of tag are used.
Bytes chunk(const char* tag, const Bytes& body) {
    return Bytes(tag, tag + 4) + be(static_cast<uint32_t>(body.size()), 4) + body;
}

// The header body is six bytes, so the whole header is 14; the format field sits at byte 8 and the
// division at byte 12.
Bytes header(int format, int tracks, uint32_t division) {
    return chunk("MThd", be(format, 2) + be(tracks, 2) + be(division, 2));
}

// Delta 0 and meta event 0x2F of length 0: End of Track.
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

// "test.mid" is the name error messages begin with, as the malformed cases check.
host::MidiFile parse(const Bytes& bytes) {
    return host::parseMidiFile(bytes, "test.mid");
}

std::vector<Bytes> messagesOf(const host::MidiFile& file, int32_t track = -1) {
    std::vector<Bytes> out;
    for (const auto& e : file.events)
        if (track < 0 || e.track == track) out.push_back(e.message);
    return out;
}

} // namespace

// Running status carries a status over data bytes until a meta or system exclusive event ends
// it; note offs of both forms, one-data-byte messages, system exclusive and escapes survive.
TEST(MidiFileRead, MessagesWithRunningStatus) {
    // Deltas of 0x10 are 16 ticks. 0xC3 takes one data byte, so the lone 7 after delta 5 reuses it
    // at tick 37. The 0xF0 event's length 3 counts 1, 2 and 0xF7, and 0xF0 is put in front; the
    // 0xF7 escape's two bytes pass on raw, without 0xF7.
    const Bytes track = Bytes{0x00, 0x90, 60, 100} + Bytes{0x10, 62, 90} + Bytes{0x10, 60, 0} +
                        Bytes{0x00, 0xC3, 5} + Bytes{0x05, 7} + Bytes{0x00, 0xF0, 3, 1, 2, 0xF7} +
                        Bytes{0x00, 0xF7, 2, 0xF8, 0xFA} + Bytes{0x00, 0x82, 62, 40} + kEnd;
    const auto file = parse(header(0, 1, 96) + chunk("MTrk", track));
    EXPECT_EQ(file.format, 0);
    EXPECT_EQ(file.ticksPerQuarter, 96);
    EXPECT_EQ(messagesOf(file), (std::vector<Bytes>{{0x90, 60, 100},
                                                    {0x90, 62, 90},
                                                    {0x90, 60, 0},
                                                    {0xC3, 5},
                                                    {0xC3, 7},
                                                    {0xF0, 1, 2, 0xF7},
                                                    {0xF8, 0xFA},
                                                    {0x82, 62, 40}}));
    std::vector<int64_t> ticks;
    for (const auto& e : file.events)
        ticks.push_back(e.tick);
    EXPECT_EQ(ticks, (std::vector<int64_t>{0, 16, 32, 32, 37, 37, 37, 37}));
    // End of Track's delta of 0 leaves the end at the last event's tick.
    EXPECT_EQ(file.endTick, 37);
}

// Format 1: tracks merge by tick, equal ticks in track order; the tempo map of any track
// converts ticks to seconds; chunks of unknown kinds and anything after End of Track are
// skipped; variable-length numbers of four bytes are read.
TEST(MidiFileRead, TracksMergeAndTempoChangesTime) {
    // Tempo 500000 µs per quarter from tick 0, a meter of 3 over 2^3, then delta 0x81 0x40 (128 +
    // 64 = 192) to tempo 250000; the note after End of Track must be ignored.
    const Bytes conductor = Bytes{0x00, 0xFF, 0x51, 3} + be(500000, 3) +
                            Bytes{0x00, 0xFF, 0x58, 4, 3, 3, 24, 8} + Bytes{0x81, 0x40} +
                            Bytes{0xFF, 0x51, 3} + be(250000, 3) + kEnd + Bytes{0x00, 0x90, 1, 1};
    const Bytes a = Bytes{0x00, 0x91, 60, 100} + Bytes{0x81, 0x40, 0x91, 60, 0} + kEnd;
    // Track b ends its note at 0x82 0x00 = 256, then waits 0x81 0x80 0x80 0x00, a four-byte delta
    // of 1 << 21 ticks, before an empty text event.
    const Bytes b = Bytes{0x00, 0x92, 48, 100} + Bytes{0x82, 0x00, 0x92, 48, 0} +
                    Bytes{0x81, 0x80, 0x80, 0x00, 0xFF, 0x01, 0} + kEnd;
    // The "XFIH" chunk is of an unknown kind and is skipped, so trackCount counts only the three
    // MTrk chunks.
    const auto file = parse(header(1, 3, 96) + chunk("MTrk", conductor) + chunk("XFIH", {1, 2}) +
                            chunk("MTrk", a) + chunk("MTrk", b));
    EXPECT_EQ(file.trackCount, 3);
    // At tick 0 track 1's 0x91 comes before track 2's 0x92; the note offs follow at 192 and 256.
    EXPECT_EQ(messagesOf(file),
              (std::vector<Bytes>{{0x91, 60, 100}, {0x92, 48, 100}, {0x91, 60, 0}, {0x92, 48, 0}}));
    ASSERT_EQ(file.tempos.size(), 2u);
    EXPECT_EQ(file.tempos[1].tick, 192);
    ASSERT_EQ(file.meters.size(), 1u);
    EXPECT_EQ(file.meters[0].numerator, 3);
    EXPECT_EQ(file.meters[0].denominator, 8);
    // At 96 ticks per quarter, 96 ticks at 0.5 s per quarter are 0.5 s and 192 are 1.0 s; from 192
    // the tempo halves, so 96 more add 0.25 s. The tempos give 60000000 / 500000 = 120 and
    // 60000000 / 250000 = 240 bpm.
    EXPECT_DOUBLE_EQ(file.secondsAt(96), 0.5);
    EXPECT_DOUBLE_EQ(file.secondsAt(192), 1.0);
    EXPECT_DOUBLE_EQ(file.secondsAt(288), 1.25);
    EXPECT_DOUBLE_EQ(file.bpmAt(100), 120.0);
    EXPECT_DOUBLE_EQ(file.bpmAt(192), 240.0);
    EXPECT_EQ(file.endTick, 256 + (int64_t{1} << 21));
}

TEST(MidiFileRead, SmpteTime) {
    // 0xE7 in the high byte is −25 as a signed byte, 25 frames per second, and 40 ticks per frame
    // make 1000 ticks a second; ticksPerQuarter 0 marks that no quarter-note timing applies.
    const auto file = parse(header(0, 1, (0xE7u << 8) | 40u) +
                            chunk("MTrk", Bytes{0x83, 0x68, 0x90, 60, 1} + kEnd));
    EXPECT_EQ(file.ticksPerQuarter, 0);
    EXPECT_DOUBLE_EQ(file.secondsAt(1000), 1.0); // 25 frames of 40 ticks
    // Delta 0x83 0x68 is 3 × 128 + 104 = 488.
    EXPECT_EQ(file.events.at(0).tick, 488);
}

// Every fault is reported at the byte where it was found, and nothing is returned.
TEST(MidiFileRead, MalformedFilesAreLocated) {
    const Bytes h = header(0, 1, 96); // 14 bytes; a track's events begin at byte 22
    struct Case {
        const char* what;
        Bytes bytes;
        int64_t offset;
        const char* says;
    };
    // Offsets: "track too long" is reported at 14, where its chunk starts; "cut chunk type" ends
    // at 26 (14 + 8 + 4); "status after meta" fails at 31 because the meta event at 27 ended
    // running status; "long meta" and "long system exclusive" fail at 26, where their data would
    // start, the latter after the two-byte length 0x8F 0x7F = 2047.
    const Case cases[] = {
        {"empty", {}, 0, "not a Standard MIDI File"},
        {"other file", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0}, 0, "no \"MThd\""},
        {"cut header", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}, 10, "past the end of the file"},
        {"short header", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 0, 0, 1}, 4, "6 needed"},
        {"format 2", header(2, 1, 96) + chunk("MTrk", kEnd), 8, "format 2"},
        {"format 7", header(7, 1, 96) + chunk("MTrk", kEnd), 8, "unknown format 7"},
        {"no ticks", header(0, 1, 0) + chunk("MTrk", kEnd), 12, "0 ticks"},
        {"SMPTE 31 fps", header(0, 1, (0xE1u << 8) | 4u) + chunk("MTrk", kEnd), 12, "SMPTE"},
        {"track too long", h + Bytes{'M', 'T', 'r', 'k', 0, 0, 1, 0, 0}, 14, "track 1 of 256"},
        {"cut chunk type", h + chunk("MTrk", kEnd) + Bytes{'M', 'T'}, 26, "chunk's type"},
        {"five-byte delta", h + chunk("MTrk", Bytes{0x81, 0x81, 0x81, 0x81, 0x01} + kEnd), 22,
         "longer than four bytes"},
        {"no running status", h + chunk("MTrk", Bytes{0x00, 0x3C, 0x40} + kEnd), 23,
         "no running status"},
        {"status after meta",
         h + chunk("MTrk",
                   Bytes{0x00, 0x90, 1, 1, 0x00, 0xFF, 0x01, 0} + Bytes{0x00, 0x3C, 0x40} + kEnd),
         31, "no running status"},
        {"real-time byte", h + chunk("MTrk", Bytes{0x00, 0xF8} + kEnd), 23, "0xF8"},
        {"cut message", h + chunk("MTrk", Bytes{0x00, 0x90, 0x3C}), 25, "end of its track"},
        {"status inside a message", h + chunk("MTrk", Bytes{0x00, 0x90, 0x3C, 0x90, 0x3C, 1}), 25,
         "cut short by 0x90"},
        {"long meta", h + chunk("MTrk", Bytes{0x00, 0xFF, 0x01, 0x7F, 1, 2}), 26, "meta event"},
        {"long system exclusive", h + chunk("MTrk", Bytes{0x00, 0xF0, 0x8F, 0x7F, 1}), 26,
         "system exclusive"},
        {"tempo of 2 bytes", h + chunk("MTrk", Bytes{0x00, 0xFF, 0x51, 2, 1, 2} + kEnd), 23,
         "tempo event holds 3 bytes"},
        {"tempo 0", h + chunk("MTrk", Bytes{0x00, 0xFF, 0x51, 3, 0, 0, 0} + kEnd), 23,
         "tempo of 0"},
        {"missing track", header(1, 2, 96) + chunk("MTrk", kEnd), 26, "announces 2 tracks"},
        {"format 0, two tracks", header(0, 2, 96) + chunk("MTrk", kEnd) + chunk("MTrk", kEnd), 8,
         "format 0 holds one track"},
    };
    for (const Case& c : cases) {
        try {
            parse(c.bytes);
            // ADD_FAILURE records the accepted case and lets the loop go on to the next.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const host::MidiFileError& e) {
            // The offset is checked both as the exception's field and inside the message, after
            // the file name.
            EXPECT_EQ(e.offset(), c.offset) << c.what << ": " << e.what();
            const std::string message = e.what();
            EXPECT_NE(message.find("test.mid: byte " + std::to_string(c.offset) + ": "),
                      std::string::npos)
                << c.what << ": " << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << c.what << ": " << message;
        }
    }
}

TEST(MidiFileRead, UnreadableFiles) {
    // A missing path and a folder are both reported as MidiFileError rather than as another
    // exception.
    EXPECT_THROW(host::loadMidiFile("/nonexistent/folder/song.mid"), host::MidiFileError);
    EXPECT_THROW(host::loadMidiFile(std::filesystem::temp_directory_path()), host::MidiFileError);
}

namespace {

// midicsv's reading of a file: per track (from 0), the messages in file order with their
// ticks, and the tempo changes. Empty when the tool is missing or refuses the file.
struct CsvReading {
    // Stays false unless the tool ran, exited 0 and its whole output was read.
    bool ok = false;
    std::map<int32_t, std::vector<std::pair<int64_t, Bytes>>> tracks;
    std::vector<std::pair<int64_t, int32_t>> tempos;
};

CsvReading readWithMidicsv(const std::filesystem::path& file) {
    CsvReading out;
    // Single quotes keep spaces in the path from splitting the argument; the tool's own complaints
    // are discarded.
    const std::string command = "midicsv '" + file.string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    // A missing tool makes the shell exit nonzero, as does a file the tool refuses; either leaves
    // ok false.
    if (pclose(pipe) != 0) return out;
    std::istringstream lines(text);
    std::string line;
    // Status high nibble and data-byte count per record; -1 marks pitch bend, which midicsv prints
    // as one 14-bit number.
    static const std::map<std::string, std::pair<uint8_t, int>> channel = {
        {"Note_off_c", {0x80, 2}},   {"Note_on_c", {0x90, 2}}, {"Poly_aftertouch_c", {0xA0, 2}},
        {"Control_c", {0xB0, 2}},    {"Program_c", {0xC0, 1}}, {"Channel_aftertouch_c", {0xD0, 1}},
        {"Pitch_bend_c", {0xE0, -1}}};
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, ','))
            f.push_back(field.substr(field.find_first_not_of(' ')));
        if (f.size() < 3) continue;
        // midicsv counts tracks from 1, the reader from 0.
        const int32_t track = std::stoi(f[0]) - 1;
        const int64_t tick = std::stoll(f[1]);
        auto number = [&](size_t i) { return static_cast<uint32_t>(std::stoul(f.at(i))); };
        if (f[2] == "Tempo") {
            out.tempos.emplace_back(tick, static_cast<int32_t>(number(3)));
        } else if (auto found = channel.find(f[2]); found != channel.end()) {
            // The channel in field 3 fills the status's low nibble: Note_on_c on channel 2 gives
            // 0x92.
            Bytes m{static_cast<uint8_t>(found->second.first | number(3))};
            if (found->second.second < 0) {
                // The 14-bit value splits into low and high seven bits: 8192 gives 0x00 then 0x40.
                m.push_back(static_cast<uint8_t>(number(4) & 0x7F));
                m.push_back(static_cast<uint8_t>(number(4) >> 7));
            } else {
                for (int i = 0; i < found->second.second; ++i)
                    m.push_back(static_cast<uint8_t>(number(4 + static_cast<size_t>(i))));
            }
            out.tracks[track].emplace_back(tick, m);
        } else if (f[2] == "System_exclusive" || f[2] == "System_exclusive_packet") {
            Bytes m;
            // Field 3 is the length and data starts at field 4; only a plain System_exclusive gets
            // 0xF0 in front, matching how the reader keeps escaped packets raw.
            if (f[2] == "System_exclusive") m.push_back(0xF0);
            for (size_t i = 4; i < f.size(); ++i)
                m.push_back(static_cast<uint8_t>(number(i)));
            out.tracks[track].emplace_back(tick, m);
        }
    }
    out.ok = true;
    return out;
}

} // namespace

// Files nobody here wrote: the music set of a Debian package (openttd-openmsx). Each loads or
// is refused with a located message; where midicsv is installed, every message, tick and tempo
// matches its reading.
TEST(MidiFileDebian, ShippedSongsLoadAndMatchAnIndependentReader) {
    const std::filesystem::path folder = "/usr/share/games/openttd/baseset/openmsx";
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << folder << " is missing: install the Debian package openttd-openmsx";
    // Comparison runs only where midicsv is installed at this path; otherwise files are only
    // loaded.
    const bool compare = std::filesystem::exists("/usr/bin/midicsv");
    int32_t files = 0, compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".mid") continue;
        ++files;
        host::MidiFile file;
        try {
            file = host::loadMidiFile(entry.path());
        } catch (const host::MidiFileError& e) {
            // A refusal passes as long as it is located at a byte.
            EXPECT_GE(e.offset(), 0) << e.what();
            continue;
        }
        EXPECT_GT(file.events.size(), 0u) << entry.path();
        EXPECT_GT(file.lengthSeconds(), 1.0) << entry.path();
        if (!compare) continue;
        const CsvReading csv = readWithMidicsv(entry.path());
        if (!csv.ok) continue;
        ++compared;
        // Only tracks where midicsv reported channel or system exclusive messages are compared,
        // each in file order.
        for (const auto& [track, events] : csv.tracks) {
            std::vector<std::pair<int64_t, Bytes>> mine;
            for (const auto& e : file.events)
                if (e.track == track) mine.emplace_back(e.tick, e.message);
            ASSERT_EQ(mine, events) << entry.path() << ", track " << track + 1;
        }
        std::vector<std::pair<int64_t, int32_t>> tempos;
        for (const auto& t : file.tempos)
            tempos.emplace_back(t.tick, t.microsecondsPerQuarter);
        EXPECT_EQ(tempos, csv.tempos) << entry.path();
    }
    EXPECT_GE(files, 10);
    if (compare) {
        // files counts refused files too, so this demands that the reader loaded every file and
        // midicsv read each one.
        EXPECT_EQ(compared, files) << "midicsv refused files the reader loads";
    }
}
