// SPDX-License-Identifier: GPL-2.0-or-later
#include "recognition/log_mel_spectrogram.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// The floor of a band's energy before its logarithm, and the range kept below the loudest band.
constexpr float kEnergyFloor = 1e-10f;
constexpr float kLogRange = 8.0f;
constexpr float kLogOffset = 4.0f;
constexpr float kLogScale = 4.0f;
// The transform's radices: Whisper's window of 400 samples is 4 × 4 × 5 × 5.
constexpr size_t kLargestRadix = 5;

// The Slaney mel scale (librosa's default): linear below 1 kHz, logarithmic above.
constexpr double kLinearHzPerMel = 200.0 / 3.0;
constexpr double kLogStartHz = 1000.0;
constexpr double kLogStartMel = kLogStartHz / kLinearHzPerMel;
const double kLogStep = std::log(6.4) / 27.0;

double hzToMel(double hz)
{
	return hz < kLogStartHz ? hz / kLinearHzPerMel : kLogStartMel + std::log(hz / kLogStartHz) / kLogStep;
}

double melToHz(double mel)
{
	return mel < kLogStartMel ? mel * kLinearHzPerMel : kLogStartHz * std::exp(kLogStep * (mel - kLogStartMel));
}

}

LogMelSpectrogram::LogMelSpectrogram()
{
	static_assert(kFftSize == 4 * 4 * 5 * 5, "the transform's radices are 4 and 5");
	fillWindowAndTwiddles();
	fillMelFilters();
}

void LogMelSpectrogram::fillWindowAndTwiddles()
{
	window.resize(kFftSize);
	twiddles.resize(kFftSize);
	for (int n = 0; n < kFftSize; ++n) {
		// Periodic, as torch.hann_window's default.
		window[n] = float(0.5 - 0.5 * std::cos(2.0 * kPi * n / kFftSize));
		twiddles[n] = std::polar(1.0, -2.0 * kPi * n / kFftSize);
	}
}

void LogMelSpectrogram::fillMelFilters()
{
	// Triangles between kBands + 2 points evenly spaced in mels, each scaled to
	// the same area (Slaney's normalisation), over the bins' frequencies.
	const double topMel = hzToMel(kSampleRate / 2.0);
	std::vector<double> points(kBands + 2);
	for (int i = 0; i < kBands + 2; ++i)
		points[i] = melToHz(topMel * i / (kBands + 1));
	filters.assign(size_t(kBands) * kBins, 0.0f);
	for (int band = 0; band < kBands; ++band) {
		const double lowWidth = points[band + 1] - points[band];
		const double highWidth = points[band + 2] - points[band + 1];
		const double area = 2.0 / (points[band + 2] - points[band]);
		for (int k = 0; k < kBins; ++k) {
			const double hz = double(k) * kSampleRate / kFftSize;
			const double rising = (hz - points[band]) / lowWidth;
			const double falling = (points[band + 2] - hz) / highWidth;
			filters[size_t(band) * kBins + k] = float(std::max(0.0, std::min(rising, falling)) * area);
		}
	}
}

void LogMelSpectrogram::transform(const std::complex<float> *in, std::size_t stride, std::size_t n,
				  std::complex<float> *out) const
{
	if (n == 1) {
		out[0] = in[0];
		return;
	}
	const size_t radix = n % 4 == 0 ? 4 : n % 5 == 0 ? 5 : 2;
	const size_t part = n / radix;
	for (size_t q = 0; q < radix; ++q)
		transform(in + q * stride, stride * radix, part, out + q * part);
	// e^(-2πi j / n) is the table's entry j × step.
	const size_t step = kFftSize / n;
	std::complex<float> terms[kLargestRadix];
	for (size_t k = 0; k < part; ++k) {
		for (size_t q = 0; q < radix; ++q)
			terms[q] = out[q * part + k] * twiddles[(q * k * step) % kFftSize];
		for (size_t r = 0; r < radix; ++r) {
			std::complex<float> sum = terms[0];
			for (size_t q = 1; q < radix; ++q)
				sum += terms[q] * twiddles[(q * r * part * step) % kFftSize];
			out[r * part + k] = sum;
		}
	}
}

void LogMelSpectrogram::frameLogBands(const float *padded, int frame, float *bands) const
{
	std::complex<float> windowed[kFftSize];
	const float *samples = padded + size_t(frame) * kHop;
	for (int n = 0; n < kFftSize; ++n)
		windowed[n] = samples[n] * window[n];
	std::complex<float> spectrum[kFftSize];
	transform(windowed, 1, kFftSize, spectrum);
	float power[kBins];
	for (int k = 0; k < kBins; ++k)
		power[k] = std::norm(spectrum[k]);
	for (int band = 0; band < kBands; ++band) {
		const float *row = &filters[size_t(band) * kBins];
		float energy = 0.0f;
		for (int k = 0; k < kBins; ++k)
			energy += row[k] * power[k];
		bands[band] = std::log10(std::max(energy, kEnergyFloor));
	}
}

std::vector<float> LogMelSpectrogram::compute(const float *samples, std::size_t count) const
{
	count = std::min(count, kWindowSamples);
	const size_t reflected = kFftSize / 2;
	// The window padded with silence, reflected at the start as torch.stft's
	// centring does (the silence beyond the audio reflects as silence).
	std::vector<float> padded(reflected + kWindowSamples + reflected, 0.0f);
	std::copy(samples, samples + count, padded.begin() + long(reflected));
	for (size_t i = 1; i <= reflected && i < count; ++i)
		padded[reflected - i] = samples[i];
	// Frames that only see silence have the floor's logarithm in every band.
	const int heard = std::min(kFrames, int((count + reflected + kHop - 1) / kHop));
	std::vector<float> bands(size_t(kBands) * kFrames, std::log10(kEnergyFloor));
	float frameBands[kBands];
	for (int frame = 0; frame < heard; ++frame) {
		frameLogBands(padded.data(), frame, frameBands);
		for (int band = 0; band < kBands; ++band)
			bands[size_t(band) * kFrames + frame] = frameBands[band];
	}
	const float loudest = *std::max_element(bands.begin(), bands.end());
	for (float &value : bands)
		value = (std::max(value, loudest - kLogRange) + kLogOffset) / kLogScale;
	return bands;
}
