// SPDX-License-Identifier: GPL-2.0-or-later
#include "translation/bf16_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "translation/row_split.h"

namespace {

constexpr int kLanes = 16;

// The kernel is built for the processors' vector widths and the widest one
// the machine has is chosen when the service starts.
#if defined(__x86_64__) && defined(__GNUC__)
#define BF16_KERNEL __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define BF16_KERNEL
#endif

// The helpers below are always inlined into the kernel's clones, so that how
// a vector would be passed without the clone's instructions does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

using Floats = float __attribute__((vector_size(kLanes * sizeof(float))));
using Words = std::uint32_t __attribute__((vector_size(kLanes * sizeof(std::uint32_t))));
using Halves = std::uint16_t __attribute__((vector_size(kLanes * sizeof(std::uint16_t))));

inline __attribute__((always_inline)) Floats load(const float *values)
{
	Floats vector;
	std::memcpy(&vector, values, sizeof vector);
	return vector;
}

inline __attribute__((always_inline)) Floats widen(const std::uint16_t *values)
{
	Halves halves;
	std::memcpy(&halves, values, sizeof halves);
	const Words words = __builtin_convertvector(halves, Words) << 16;
	Floats vector;
	std::memcpy(&vector, &words, sizeof vector);
	return vector;
}

inline __attribute__((always_inline)) float total(Floats first, Floats second)
{
	first += second;
	float sum = 0.0f;
	for (int lane = 0; lane < kLanes; ++lane)
		sum += first[lane];
	return sum;
}

// output[r × stride + o] = input row r · weights row o, for the weights rows
// [begin, end) of columns values and inputRows input rows. One input row is read straight from the
// bfloat16; for several, each weights row is widened once into row.
BF16_KERNEL void productRows(const std::uint16_t *weights, int begin, int end, int columns, const float *input,
			     int inputRows, float *output, int stride, float *row)
{
	const int vectorEnd = columns - columns % (2 * kLanes);
	for (int o = begin; o < end; ++o) {
		const std::uint16_t *w = weights + std::size_t(o) * std::size_t(columns);
		if (inputRows == 1) {
			Floats first = {}, second = {};
			for (int i = 0; i < vectorEnd; i += 2 * kLanes) {
				first += widen(w + i) * load(input + i);
				second += widen(w + i + kLanes) * load(input + i + kLanes);
			}
			float sum = total(first, second);
			for (int i = vectorEnd; i < columns; ++i)
				sum += Bf16Matrix::toFloat(w[i]) * input[i];
			output[o] = sum;
			continue;
		}
		for (int i = 0; i < columns; ++i)
			row[i] = Bf16Matrix::toFloat(w[i]);
		for (int r = 0; r < inputRows; ++r) {
			const float *x = input + std::size_t(r) * std::size_t(columns);
			Floats first = {}, second = {};
			for (int i = 0; i < vectorEnd; i += 2 * kLanes) {
				first += load(row + i) * load(x + i);
				second += load(row + i + kLanes) * load(x + i + kLanes);
			}
			float sum = total(first, second);
			for (int i = vectorEnd; i < columns; ++i)
				sum += row[i] * x[i];
			output[std::size_t(r) * std::size_t(stride) + std::size_t(o)] = sum;
		}
	}
}

}

Bf16Matrix::Bf16Matrix(int rows, int columns, std::vector<std::uint16_t> values)
	: height(rows), width(columns), values(std::move(values))
{
}

std::uint16_t Bf16Matrix::fromFloat(float value)
{
	std::uint32_t bits;
	std::memcpy(&bits, &value, sizeof bits);
	if (std::isnan(value))
		return std::uint16_t((bits >> 16) | 0x40u); // stays a quiet NaN
	const std::uint32_t roundingBias = 0x7fffu + ((bits >> 16) & 1u);
	return std::uint16_t((bits + roundingBias) >> 16);
}

float Bf16Matrix::toFloat(std::uint16_t value)
{
	const std::uint32_t bits = std::uint32_t(value) << 16;
	float result;
	std::memcpy(&result, &bits, sizeof result);
	return result;
}

void Bf16Matrix::multiply(const float *input, int inputRows, float *output, int outputs, RowSplit &split) const
{
	split.run(outputs, [&](int begin, int end) {
		std::vector<float> row(inputRows > 1 ? std::size_t(width) : 0);
		productRows(values.data(), begin, end, width, input, inputRows, output, outputs, row.data());
	});
}

void Bf16Matrix::copyRow(int row, float *output) const
{
	const std::uint16_t *source = values.data() + std::size_t(row) * std::size_t(width);
	std::transform(source, source + width, output, toFloat);
}
