// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>
#include <vector>

// Measurements on emitted audio: the power at one frequency (Goertzel), the
// strongest frequency on a grid, and the RMS level.
namespace SignalAnalysis {

double powerAt(const std::vector<float> &samples, double frequency, double sampleRate);
// The amplitude of a sine of that frequency (for a whole number of its periods, about).
double amplitudeAt(const std::vector<float> &samples, double frequency, double sampleRate);
double dominantFrequency(const std::vector<float> &samples, double sampleRate, double from, double to, double step);
double rms(const std::vector<float> &samples);
std::vector<float> slice(const std::vector<float> &samples, size_t from, size_t count);
// A sine of the amplitude (0..1 of full scale) as 16-bit speech samples.
std::vector<short> sinePcm(double frequency, double amplitude, int sampleRate, size_t count);

}
