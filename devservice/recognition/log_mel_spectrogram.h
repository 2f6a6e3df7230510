// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

// Whisper's input: the log-mel spectrogram of a 30 s window of 16 kHz audio,
// computed exactly as Whisper's own front end does (a periodic Hann window of
// 400 samples every 160, reflected at the start, 80 Slaney mel bands up to
// 8 kHz, log10 clamped to 8 below the loudest band, scaled by (x + 4) / 4), so
// that the model hears what it was trained on. Immutable after construction:
// one instance serves every thread.
class LogMelSpectrogram {
public:
	static constexpr int kSampleRate = 16000;
	static constexpr int kBands = 80;
	static constexpr int kFrames = 3000;
	static constexpr std::size_t kWindowSamples = 30 * kSampleRate;

	LogMelSpectrogram();

	// kBands rows of kFrames values; audio beyond the window is left out,
	// a shorter one is padded with silence.
	std::vector<float> compute(const float *samples, std::size_t count) const;

private:
	static constexpr int kFftSize = 400;
	static constexpr int kHop = 160;
	static constexpr int kBins = kFftSize / 2 + 1;

	void fillWindowAndTwiddles();
	void fillMelFilters();
	// The discrete Fourier transform of n values of in (every stride-th), in
	// out: mixed radix (400 = 4 × 4 × 5 × 5), about a tenth of the direct sum's work.
	void transform(const std::complex<float> *in, std::size_t stride, std::size_t n,
		       std::complex<float> *out) const;
	// The frame's kBands log10 band energies.
	void frameLogBands(const float *padded, int frame, float *bands) const;

	std::vector<float> window;
	std::vector<std::complex<float>> twiddles; // e^(-2πi j / kFftSize)
	std::vector<float> filters;                // [band][bin]
};
