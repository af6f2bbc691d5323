// Magnitude response from an impulse response, and the figures read off it.
#pragma once

#include <vector>

namespace response {

class Spectrum {
  public:
    // `impulse`: response to a unit impulse at sample 0; `rate` in Hz. The tail is faded out
    // over its last tenth so that an undecayed response is smeared rather than rippled.
    Spectrum(const std::vector<double>& impulse, double rate);

    // Gain at `hz` in dB (floored at -200 dB), interpolated between FFT bins.
    double gainDb(double hz) const;
    double nyquist() const { return rate_ / 2.0; }

  private:
    std::vector<double> magnitude_; // bins 0..N/2
    double binHz_ = 1.0;
    double rate_ = 44100.0;
};

struct Summary {
    double peakDb = 0.0;
    double peakHz = 0.0;
    std::vector<double> minus3Hz; // where the response crosses 3 dB below its peak, ascending
};

// Frequencies from `lowHz` to `highHz`, `perOctave` to the octave, both ends included.
std::vector<double> logGrid(double lowHz, double highHz, int perOctave);

// Peak and half-power points within [lowHz, highHz].
Summary summarize(const Spectrum& s, double lowHz, double highHz);

} // namespace response
