// The polyphonic demo as a listener hears it: every melody note and the newest note of every
// chord at its pitch when the song says, silence once the song is over, and every voice
// asleep then.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "demo_render.h"
#include "host/gen2.h"
#include "host/gen3_node.h"
#include "host/midi_file.h"

namespace {

struct Note {
    double start = 0.0; // seconds
    double end = 0.0;
    int32_t note = 0;
    int32_t channel = 0;
};

// The song's notes, timed through its tempo map here rather than by the host's reader.
std::vector<Note> songNotes() {
    const host::MidiFile song =
        host::loadMidiFile(std::filesystem::path(ZEMO_SOURCE_DIR) / "patches" / "poly-demo.mid");
    auto seconds = [&](int64_t tick) {
        double at = 0.0;
        int64_t from = 0;
        double perTick = 0.5 / song.ticksPerQuarter; // 120 BPM until the first tempo event
        for (const host::MidiTempo& t : song.tempos) {
            if (t.tick >= tick) break;
            at += static_cast<double>(t.tick - from) * perTick;
            from = t.tick;
            perTick = t.microsecondsPerQuarter * 1e-6 / song.ticksPerQuarter;
        }
        return at + static_cast<double>(tick - from) * perTick;
    };
    std::vector<Note> notes;
    for (const host::MidiFileEvent& e : song.events) {
        if (e.message.size() != 3) continue;
        const int32_t type = e.message[0] & 0xF0, channel = e.message[0] & 0x0F;
        if (type == 0x90 && e.message[2] > 0) {
            notes.push_back({seconds(e.tick), 0.0, e.message[1], channel});
        } else if (type == 0x80 || type == 0x90) {
            for (Note& n : notes)
                if (n.note == e.message[1] && n.channel == channel && n.end == 0.0)
                    n.end = seconds(e.tick);
        }
    }
    return notes;
}

double hz(double note) {
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// Power of a Hann-windowed stretch of the output at one frequency.
double power(const std::vector<float>& x, double rate, double from, double seconds, double f) {
    const auto start = static_cast<size_t>(from * rate);
    const auto n = static_cast<size_t>(seconds * rate);
    double re = 0.0, im = 0.0;
    for (size_t k = 0; k < n; ++k) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(k) / (n - 1));
        const double v = x[start + k] * w;
        const double phase = 2.0 * M_PI * f * static_cast<double>(k) / rate;
        re += v * std::cos(phase);
        im -= v * std::sin(phase);
    }
    return re * re + im * im;
}

// The note (in semitones, 5-cent steps) whose fundamental is strongest within 2.5 semitones.
double strongestNear(const std::vector<float>& x, double rate, double from, double seconds,
                     int32_t note) {
    double best = 0.0, at = 0.0;
    for (int32_t cents = -250; cents <= 250; cents += 5) {
        const double p = power(x, rate, from, seconds, hz(note + cents / 100.0));
        if (p > best) best = p, at = note + cents / 100.0;
    }
    return at;
}

constexpr double kWindow = 0.2; // seconds analysed, from 60 ms after a note starts
constexpr double kSettle = 0.06;

} // namespace

TEST(PolyDemo, PlaysTheSongsPitchesAtTheirTimes) {
    const DemoRender d = renderPatch("poly-demo.json");
    const std::vector<float>& x = d.r.channels[0];
    const std::vector<Note> notes = songNotes();
    ASSERT_EQ(notes.size(), 26u);
    EXPECT_GT(d.r.stats[0].rms, 0.01);
    EXPECT_EQ(d.r.stats[0].nonFinite, 0);
    EXPECT_LT(d.r.stats[0].peak, 1.0f);

    const Note* previous = nullptr;
    for (const Note& n : notes) {
        if (n.channel != 1) continue; // the melody
        const double at = n.start + kSettle;
        const double p = power(x, d.rate, at, kWindow, hz(n.note));
        const double off = std::max(power(x, d.rate, at, kWindow, hz(n.note - 0.5)),
                                    power(x, d.rate, at, kWindow, hz(n.note + 0.5)));
        EXPECT_GT(p, 100.0 * off) << "melody note " << n.note << " at " << n.start << " s";
        EXPECT_NEAR(strongestNear(x, d.rate, at, kWindow, n.note), n.note, 0.15)
            << "melody note " << n.note << " at " << n.start << " s";
        // Not there before it starts (unless the note before was the same).
        if (previous && previous->note != n.note)
            EXPECT_GT(p, 4.0 * power(x, d.rate, n.start - kWindow - 0.02, kWindow, hz(n.note)))
                << "melody note " << n.note << " sounds before " << n.start << " s";
        previous = &n;
    }
    // The newest note of each chord keeps its voice while the next notes come.
    for (size_t i = 0; i < notes.size(); ++i) {
        const Note& n = notes[i];
        if (n.channel != 0 || std::any_of(notes.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                          notes.end(), [&](const Note& later) {
                                              return later.channel == 0 &&
                                                     later.start - n.start < 1.0;
                                          }))
            continue;
        EXPECT_NEAR(strongestNear(x, d.rate, n.start + kSettle, kWindow, n.note), n.note, 0.15)
            << "chord note " << n.note << " at " << n.start << " s";
    }
    // Silence once the last note and its release are over.
    double last = 0.0;
    for (const Note& n : notes)
        last = std::max(last, n.end);
    for (size_t i = static_cast<size_t>((last + 1.0) * d.rate); i < x.size(); ++i)
        ASSERT_EQ(x[i], 0.0f) << "sample " << i;
}

TEST(PolyDemo, SilentVoicesSleep) {
    const std::filesystem::path file =
        std::filesystem::path(ZEMO_SOURCE_DIR) / "patches" / "poly-demo.json";
    host::PatchDocument doc = host::loadPatchDocument(file);
    for (auto& m : doc.modules)
        if (m.library == "Waveload") m.pins = {{"Datas Path", waveFolder().reference.string()}};
    host::PatchOptions options;
    options.pluginDir = ZEMO_PLUGIN_DIR;
    auto patch = host::buildPatch(doc, file, options);
    host::render(*patch, static_cast<int64_t>(patch->seconds * patch->sampleRate));
    int32_t checked = 0;
    for (const auto& [id, copies] : patch->voiceNodes)
        for (int32_t node : copies) {
            host::Node& n = patch->engine().node(node);
            if (auto* gen2 = dynamic_cast<host::Gen2Instance*>(&n))
                EXPECT_TRUE(gen2->sleeping()) << id;
            else
                EXPECT_TRUE(dynamic_cast<host::Gen3Node&>(n).instance().sleeping()) << id;
            ++checked;
        }
    EXPECT_EQ(checked, 16);
}
