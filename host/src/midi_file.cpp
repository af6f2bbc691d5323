/*
 * Parses Standard MIDI Files of format 0 or 1 into a MidiFile holding timed channel and system
 * exclusive messages, tempo changes and meters, and converts ticks to seconds. A Reader walks the
 * bytes with a movable end, so each track's events stay inside its chunk length, and every overrun
 * or malformed byte becomes a MidiFileError naming the byte offset. parseMidiFile reads the
 * header, hands each MTrk chunk to readTrack, then sorts everything by tick and precomputes the
 * seconds at each tempo change, which secondsAt relies on. loadMidiFile reads a file of at most 64
 * MiB from disk and parses it.
 */
#include "host/midi_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace host {

namespace {

// 64 shifted left by 20 bits, that is 64 MiB.
constexpr int64_t kLargestFile = int64_t{64} << 20;

// Formats only the low byte, as two uppercase hex digits such as 0x9C, for status and data bytes
// in error messages.
std::string hex(uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "0x";
    out += digits[(value >> 4) & 0xF];
    out += digits[value & 0xF];
    return out;
}

// Reads the file's bytes with every read checked against an end: the file's, or the current
// chunk's.
class Reader {
  public:
    Reader(std::span<const uint8_t> bytes, const std::string& name) : bytes_(bytes), name_(name) {}

    // Every parse error goes through here with the offset of the offending byte.
    [[noreturn]] void fail(int64_t at, const std::string& message) const {
        throw MidiFileError(name_, at, message);
    }

    int64_t position() const { return position_; }
    int64_t size() const { return static_cast<int64_t>(bytes_.size()); }
    // Counts the bytes up to the current end, which is the track's or the file's, not the
    // buffer's.
    int64_t left() const { return end_ - position_; }
    // Reads stop at `end`: a track's end, or the file's.
    void limit(int64_t end, bool track) {
        end_ = end;
        inTrack_ = track;
    }
    void seek(int64_t at) { position_ = at; }

    uint8_t byte(const char* what) {
        if (position_ >= end_) fail(position_, std::string(what) + " runs past " + endName());
        return bytes_[static_cast<size_t>(position_++)];
    }
    // Reads count bytes as a big-endian unsigned value, so 00 00 00 06 gives 6. need checks all
    // count bytes first, so a short value fails before anything is consumed.
    uint32_t bigEndian(int32_t count, const char* what) {
        need(count, what);
        uint32_t value = 0;
        for (int32_t i = 0; i < count; ++i)
            value = (value << 8) | bytes_[static_cast<size_t>(position_++)];
        return value;
    }
    // A variable-length number: seven bits a byte, at most four bytes.
    uint32_t number(const char* what) {
        // For example, the bytes 81 00 give (1 << 7) | 0 = 128. A byte with its high bit clear
        // ends the number, and a fifth byte is refused at the offset of the number's first byte.
        const int64_t at = position_;
        uint32_t value = 0;
        for (int32_t i = 0; i < 4; ++i) {
            const uint8_t b = byte(what);
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80)) return value;
        }
        fail(at, std::string(what) + " is a variable-length number longer than four bytes");
    }
    // Returns a view into the file's bytes rather than a copy, and moves past them.
    std::span<const uint8_t> take(int64_t count, const char* what) {
        need(count, what);
        auto out = bytes_.subspan(static_cast<size_t>(position_), static_cast<size_t>(count));
        position_ += count;
        return out;
    }
    // Peeks at a four-character chunk tag without moving, and is false when fewer than four bytes
    // remain before the end.
    bool tagIs(const char* tag) const {
        return left() >= 4 && std::equal(tag, tag + 4, bytes_.begin() + position_);
    }

  private:
    void need(int64_t count, const char* what) const {
        if (count > left())
            fail(position_, std::string(what) + " (" + std::to_string(count) +
                                " bytes) runs past " + endName());
    }
    std::string endName() const {
        return inTrack_ ? "the end of its track" : "the end of the file";
    }

    std::span<const uint8_t> bytes_;
    // A reference, so the name passed to the constructor must outlive the Reader.
    const std::string& name_;
    int64_t position_ = 0;
    // Starts at the file's end; readTrack narrows it with limit and restores it afterwards.
    int64_t end_ = static_cast<int64_t>(bytes_.size());
    bool inTrack_ = false;
};

// Channel messages of types 0xC0 and 0xD0 carry one data byte, and all others carry two.
int32_t dataBytesOf(uint8_t status) {
    const uint8_t type = status & 0xF0;
    return type == 0xC0 || type == 0xD0 ? 1 : 2;
}

// One MTrk chunk's events, from the reader's position to `end`.
void readTrack(Reader& in, int32_t track, int64_t end, MidiFile& file) {
    // Reads stop at the chunk's end, so an event that runs past its track fails even when more
    // file bytes follow.
    in.limit(end, true);
    // Delta times add up from tick 0, so tick is absolute within the track.
    int64_t tick = 0;
    uint8_t running = 0; // the last channel status, 0 when none is in force
    const std::string where = "track " + std::to_string(track + 1) + ": ";
    while (in.left() > 0) {
        tick += in.number("an event's delta time");
        const int64_t at = in.position();
        const uint8_t first = in.byte("an event");
        if (first == 0xFF) {
            // Meta and system exclusive events cancel running status, so a data byte that follows
            // them in a status position is an error.
            running = 0;
            const uint8_t type = in.byte("a meta event");
            const uint32_t length = in.number("a meta event's length");
            const auto data = in.take(length, "a meta event");
            if (type == 0x2F) break; // end of track; anything after it is not read
            if (type == 0x51) {
                if (length != 3)
                    in.fail(at, where + "a tempo event holds 3 bytes, this one " +
                                    std::to_string(length));
                // Three big-endian bytes of microseconds per quarter note: 07 A1 20 gives 500000,
                // which bpmAt turns into 120.
                const int32_t tempo = (data[0] << 16) | (data[1] << 8) | data[2];
                if (tempo == 0) in.fail(at, where + "a tempo of 0 microseconds per quarter note");
                file.tempos.push_back({tick, tempo});
            } else if (type == 0x58 && length >= 2 && data[1] <= 6) {
                file.meters.push_back({tick, data[0], 1 << data[1]});
            }
            continue;
        }
        if (first == 0xF0 || first == 0xF7) {
            running = 0;
            const uint32_t length = in.number("a system exclusive event's length");
            const auto data = in.take(length, "a system exclusive event");
            // The data of an F0 event leaves out the leading F0, which is put back into the
            // message; the data of an F7 event is stored as it stands.
            const size_t prefix = first == 0xF0 ? 1 : 0;
            if (prefix + data.size() == 0) continue;
            MidiFileEvent e{tick, track, std::vector<uint8_t>(prefix + data.size())};
            if (prefix) e.message[0] = 0xF0;
            std::copy(data.begin(), data.end(), e.message.begin() + static_cast<long>(prefix));
            file.events.push_back(std::move(e));
            continue;
        }
        uint8_t status = first;
        int32_t count = 0;
        MidiFileEvent e{tick, track, {}};
        // Under running status a leading data byte reuses the last channel status and is itself
        // the first data byte, so one fewer data byte follows.
        if (first < 0x80) {
            if (!running)
                in.fail(at, where + "the data byte " + hex(first) +
                                " stands where a status byte belongs (no running status)");
            status = running;
            e.message = {status, first};
            count = dataBytesOf(status) - 1;
        } else if (first >= 0xF1) {
            in.fail(at, where + "the status byte " + hex(first) +
                            " (system common or real-time) has no place in a MIDI file");
        } else {
            running = status;
            e.message = {status};
            count = dataBytesOf(status);
        }
        for (int32_t i = 0; i < count; ++i) {
            const int64_t dataAt = in.position();
            const uint8_t b = in.byte("a channel message");
            if (b >= 0x80)
                in.fail(dataAt, where + "the message " + hex(status) + " is cut short by " +
                                    hex(b) + " where a data byte belongs");
            e.message.push_back(b);
        }
        file.events.push_back(std::move(e));
    }
    // The file ends at the last tick reached by its longest track, end-of-track event included.
    file.endTick = std::max(file.endTick, tick);
    // Restores the file-wide end and jumps to the chunk's end, skipping any bytes after the
    // end-of-track event.
    in.limit(in.size(), false);
    in.seek(end);
}

} // namespace

// A negative offset means no byte position applies, as when a file cannot be opened or read, and
// the message then has no byte part.
MidiFileError::MidiFileError(const std::string& file, int64_t offset, const std::string& message)
    : HostError(file + ": " + (offset >= 0 ? "byte " + std::to_string(offset) + ": " : "") +
                message),
      offset_(offset) {}

// Throws MidiFileError at the first problem. A header may declare more than 6 bytes, and its extra
// bytes are skipped.
MidiFile parseMidiFile(std::span<const uint8_t> bytes, const std::string& name) {
    Reader in(bytes, name);
    MidiFile file;
    if (!in.tagIs("MThd")) in.fail(0, "not a Standard MIDI File (no \"MThd\" header)");
    in.take(4, "the header");
    const uint32_t headerLength = in.bigEndian(4, "the header's length");
    if (headerLength < 6)
        in.fail(4, "a header of " + std::to_string(headerLength) + " bytes (6 needed)");
    const int64_t headerEnd = in.position() + headerLength;
    const int64_t formatAt = in.position();
    file.format = static_cast<int32_t>(in.bigEndian(2, "the header"));
    const int32_t announced = static_cast<int32_t>(in.bigEndian(2, "the header"));
    const int64_t divisionAt = in.position();
    const uint32_t division = in.bigEndian(2, "the header");
    if (file.format == 2)
        in.fail(formatAt, "format 2 (independent sequences) is not played; formats 0 and 1 are");
    if (file.format > 2) in.fail(formatAt, "unknown format " + std::to_string(file.format));
    if (division & 0x8000) {
        // In SMPTE timing the high byte holds minus the frame rate as a signed byte, so E7 is -25,
        // which means 25 frames; the low byte gives ticks per frame. With 25 frames and 40 ticks
        // per frame, a tick lasts 1 / (25 * 40) s, which is 1 ms; a rate of 29 is timed as 29.97.
        const int32_t fps = -static_cast<int8_t>(division >> 8);
        const int32_t perFrame = static_cast<int32_t>(division & 0xFF);
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || perFrame == 0)
            in.fail(divisionAt, "SMPTE timing of " + std::to_string(fps) + " frames a second and " +
                                    std::to_string(perFrame) + " ticks a frame");
        file.secondsPerTick = 1.0 / ((fps == 29 ? 29.97 : fps) * perFrame);
    } else {
        if (division == 0) in.fail(divisionAt, "0 ticks per quarter note");
        // ticksPerQuarter stays 0 in SMPTE timing, and secondsAt uses that to choose the fixed
        // tick length.
        file.ticksPerQuarter = static_cast<int32_t>(division);
    }
    if (headerEnd > in.size()) in.fail(4, "the header runs past the end of the file");
    in.seek(headerEnd);

    // Each chunk's declared length is checked against the file's end before its contents are read
    // or skipped.
    while (in.left() > 0) {
        const int64_t chunkAt = in.position();
        const bool isTrack = in.tagIs("MTrk");
        in.take(4, "a chunk's type");
        const uint32_t length = in.bigEndian(4, "a chunk's length");
        const int64_t end = in.position() + length;
        if (end > in.size())
            in.fail(
                chunkAt,
                std::string(isTrack ? "track " + std::to_string(file.trackCount + 1) : "a chunk") +
                    " of " + std::to_string(length) + " bytes runs past the end of the file");
        if (isTrack)
            readTrack(in, file.trackCount++, end, file);
        else
            in.seek(end); // chunks of other kinds are skipped
    }
    if (file.trackCount != announced)
        in.fail(in.size(), "the header announces " + std::to_string(announced) +
                               " tracks, the file holds " + std::to_string(file.trackCount));
    if (file.format == 0 && file.trackCount != 1)
        in.fail(formatAt, "format 0 holds one track, this file " + std::to_string(file.trackCount));

    // Stable sorts merge the tracks by tick while keeping each track's own order. At equal ticks,
    // events of lower-numbered tracks come first because tracks were appended in order.
    std::stable_sort(
        file.events.begin(), file.events.end(),
        [](const MidiFileEvent& a, const MidiFileEvent& b) { return a.tick < b.tick; });
    std::stable_sort(file.tempos.begin(), file.tempos.end(),
                     [](const MidiTempo& a, const MidiTempo& b) { return a.tick < b.tick; });
    std::stable_sort(file.meters.begin(), file.meters.end(),
                     [](const MidiMeter& a, const MidiMeter& b) { return a.tick < b.tick; });
    // Seconds at each tempo change, so that any tick converts in one search.
    double seconds = 0.0;
    // previous starts default-constructed, so MidiTempo's default tempo times the stretch before
    // the first change.
    MidiTempo previous;
    for (const MidiTempo& t : file.tempos) {
        // max(..., 1) keeps SMPTE files, whose ticksPerQuarter is 0, from dividing by zero;
        // secondsAt does not use these sums for such files.
        seconds += static_cast<double>(t.tick - previous.tick) * previous.microsecondsPerQuarter *
                   1e-6 / std::max(file.ticksPerQuarter, 1);
        file.tempoSeconds_.push_back(seconds);
        previous = t;
    }
    return file;
}

// Finds the last tempo change at or before tick and adds the time since it to that change's
// precomputed start; before any change, 500000 microseconds per quarter applies. With 480 ticks
// per quarter and no tempo events, tick 960 gives 960 * 0.5 / 480 = 1 second.
double MidiFile::secondsAt(int64_t tick) const {
    if (ticksPerQuarter == 0) return static_cast<double>(tick) * secondsPerTick;
    const auto after =
        std::upper_bound(tempos.begin(), tempos.end(), tick,
                         [](int64_t t, const MidiTempo& tempo) { return t < tempo.tick; });
    if (after == tempos.begin())
        return static_cast<double>(tick) * 500000.0 * 1e-6 / ticksPerQuarter;
    const auto k = static_cast<size_t>(after - tempos.begin() - 1);
    return tempoSeconds_[k] + static_cast<double>(tick - tempos[k].tick) *
                                  tempos[k].microsecondsPerQuarter * 1e-6 / ticksPerQuarter;
}

// Tempo in force at tick, in beats per minute: 60,000,000 microseconds per minute divided by
// microseconds per quarter, which is 120 before any change.
double MidiFile::bpmAt(int64_t tick) const {
    const auto after =
        std::upper_bound(tempos.begin(), tempos.end(), tick,
                         [](int64_t t, const MidiTempo& tempo) { return t < tempo.tick; });
    const int32_t tempo = after == tempos.begin() ? 500000 : (after - 1)->microsecondsPerQuarter;
    return 60e6 / tempo;
}

MidiFile loadMidiFile(const std::filesystem::path& path) {
    const std::string name = path.string();
    std::ifstream in(path, std::ios::binary);
    if (!in) throw MidiFileError(name, -1, "cannot open the file");
    in.seekg(0, std::ios::end);
    // tellg after seeking to the end gives the size, or -1 on failure.
    const auto size = static_cast<int64_t>(in.tellg());
    if (size < 0) throw MidiFileError(name, -1, "cannot read the file");
    if (size > kLargestFile)
        throw MidiFileError(name, -1, "larger than 64 MiB: not a MIDI file that is played here");
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    if (in.gcount() != size) throw MidiFileError(name, -1, "cannot read the file");
    return parseMidiFile(bytes, name);
}

} // namespace host
