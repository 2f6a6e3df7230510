// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/signal_analysis.h"

#include <algorithm>
#include <cmath>

namespace {

// Measures sample buffers and makes sine test data, keeping no state between calls. The frequency
// measurements share one recurrence: powerAt() gives a raw power that grows with the buffer
// length, amplitudeAt() scales it back to the amplitude of a sine, and dominantFrequency() runs it
// again for each grid step.
constexpr double kPi = 3.141592653589793;

}

double SignalAnalysis::powerAt(const std::vector<float> &samples, double frequency, double sampleRate)
{
	const double coefficient = 2.0 * std::cos(2.0 * kPi * frequency / sampleRate);
	double previous = 0.0, beforePrevious = 0.0;
	for (float sample : samples) {
		const double current = sample + coefficient * previous - beforePrevious;
		beforePrevious = previous;
		previous = current;
	}
	// The last two states suffice for the squared magnitude: a sine of amplitude A over N samples
	// in whole periods gives about (A * N / 2) squared.
	return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}

double SignalAnalysis::amplitudeAt(const std::vector<float> &samples, double frequency, double sampleRate)
{
	// Undoes that scaling: amplitude 0.5 over 480 samples has power 14400, whose root 120 gives 2
	// * 120 / 480 = 0.5.
	return samples.empty() ? 0.0 : 2.0 * std::sqrt(powerAt(samples, frequency, sampleRate)) / samples.size();
}

double SignalAnalysis::dominantFrequency(const std::vector<float> &samples, double sampleRate, double from, double to,
					 double step)
{
	// Silence has power 0 and so still beats -1, which makes the result "from"; the strict
	// comparison keeps the lower of two equal frequencies. The step must be positive for the loop
	// to end.
	double best = 0.0, bestPower = -1.0;
	for (double frequency = from; frequency <= to; frequency += step) {
		const double power = powerAt(samples, frequency, sampleRate);
		if (power > bestPower) {
			bestPower = power;
			best = frequency;
		}
	}
	return best;
}

double SignalAnalysis::rms(const std::vector<float> &samples)
{
	if (samples.empty())
		return 0.0;
	double sum = 0.0;
	for (float sample : samples)
		sum += double(sample) * sample;
	return std::sqrt(sum / samples.size());
}

std::vector<float> SignalAnalysis::slice(const std::vector<float> &samples, size_t from, size_t count)
{
	// Clamped first, or the subtraction below would wrap around for a start past the end. With 10
	// samples, from 8 and count 5 give the last 2.
	from = std::min(from, samples.size());
	count = std::min(count, samples.size() - from);
	return std::vector<float>(samples.begin() + from, samples.begin() + from + count);
}

std::vector<short> SignalAnalysis::sinePcm(double frequency, double amplitude, int sampleRate, size_t count)
{
	std::vector<short> pcm(count);
	for (size_t i = 0; i < count; ++i)
		pcm[i] = short(std::lround(amplitude * 32767.0 * std::sin(2.0 * kPi * frequency * i / sampleRate)));
	return pcm;
}
