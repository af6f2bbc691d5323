// modhost make-waves DIR: the band-limited wave files the wave loader reads.
#include <iostream>

#include "commands.h"
#include "host/audio_file.h"
#include "host/output_file.h"
#include "host/types.h"
#include "wavegen/wavegen.h"

void addMakeWavesCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand(
        "make-waves", "Write the wave files (sine, tri, saw, sqr, free; 32 variants each)");
    static std::string dir;
    static std::string from;
    static double rate = 44100.0;
    cmd->add_option("dir", dir, "Folder to write into (created when missing)")->required();
    cmd->add_option("--from", from, "Single-cycle WAV file for the \"free\" waves (first channel)")
        ->check(existingFile());
    cmd->add_option("--rate", rate, "Sample rate whose Nyquist frequency bounds every zone")
        ->check(finiteIn(8000.0, 384000.0));
    cmd->callback([] {
        wavegen::Options options;
        options.sampleRate = rate;
        std::vector<host::InputFile> inputs;
        if (!from.empty()) {
            inputs.push_back({from, "the --from file"});
            // Refused before any file is written, so a refusal leaves the folder as it was.
            for (wavegen::WaveType type : wavegen::ALL_TYPES)
                for (int n = 0; n < wavegen::VARIANTS; ++n)
                    host::refuseInputs(std::filesystem::path(dir) / wavegen::waveFileName(type, n),
                                       inputs);
            host::refuseInputs(wavegen::referenceFile(dir), inputs);
            auto channels = host::readAudioFile(from, 0.0);
            if (channels.empty() || channels[0].size() < 4)
                throw host::HostError(from + ": a single cycle needs at least 4 samples");
            options.freeCycle = channels[0];
        }
        // Each file is whole or untouched: a loader reading the folder meanwhile, or a full
        // disk, never sees half a table.
        auto write = [&inputs](const std::filesystem::path& file, const std::vector<float>& data) {
            host::OutputFile out(file, inputs);
            out.write(data.data(), data.size() * sizeof(float));
            out.commit();
        };
        std::vector<std::filesystem::path> files;
        try {
            files = wavegen::writeWaveSet(dir, options, write);
        } catch (const host::HostError&) {
            throw;
        } catch (const std::exception& e) {
            throw host::HostError(e.what());
        }
        std::cout << "wrote " << files.size() - 1 << " wave files to " << dir << "; reference file "
                  << files.back().string() << "\n";
    });
}
