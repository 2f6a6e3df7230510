// SPDX-License-Identifier: GPL-2.0-or-later
#include "translation/bf16_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "translation/row_split.h"

namespace {

constexpr int kLanes = 16;

// Vectors go to the helpers below by reference only: a vector passed by value
// would be passed differently by each clone, which compilers refuse or warn
// about, and the helpers are inlined into each clone all the same.
using Floats = float __attribute__((vector_size(kLanes * sizeof(float))));
using Words = std::uint32_t __attribute__((vector_size(kLanes * sizeof(std::uint32_t))));
using Halves = std::uint16_t __attribute__((vector_size(kLanes * sizeof(std::uint16_t))));

inline __attribute__((always_inline)) void load(Floats &vector, const float *values)
{
	std::memcpy(&vector, values, sizeof vector);
}

inline __attribute__((always_inline)) void load(Floats &vector, const std::uint16_t *values)
{
	Halves halves;
	std::memcpy(&halves, values, sizeof halves);
	const Words words = __builtin_convertvector(halves, Words) << 16;
	std::memcpy(&vector, &words, sizeof vector);
}

// sum += weights[0, kLanes) · input[0, kLanes), the weights widened if they are bfloat16.
template<typename Weight>
inline __attribute__((always_inline)) void addProducts(Floats &sum, const Weight *weights, const float *input)
{
	Floats w, x;
	load(w, weights);
	load(x, input);
	sum += w * x;
}

inline __attribute__((always_inline)) float total(const Floats &first, const Floats &second)
{
	const Floats both = first + second;
	float sum = 0.0f;
	for (int lane = 0; lane < kLanes; ++lane)
		sum += both[lane];
	return sum;
}

inline __attribute__((always_inline)) float widened(float value)
{
	return value;
}

inline __attribute__((always_inline)) float widened(std::uint16_t value)
{
	return Bf16Matrix::toFloat(value);
}

// weights[0, columns) · input[0, columns), two vectors at a time up to
// vectorEnd and value by value after it.
template<typename Weight>
inline __attribute__((always_inline)) float dot(const Weight *weights, const float *input, int columns, int vectorEnd)
{
	Floats first = {}, second = {};
	for (int i = 0; i < vectorEnd; i += 2 * kLanes) {
		addProducts(first, weights + i, input + i);
		addProducts(second, weights + i + kLanes, input + i + kLanes);
	}
	float sum = total(first, second);
	for (int i = vectorEnd; i < columns; ++i)
		sum += widened(weights[i]) * input[i];
	return sum;
}

// output[r × stride + o] = input row r · weights row o, for the weights rows
// [begin, end) of columns values and inputRows input rows. One input row is read straight from the
// bfloat16; for several, each weights row is widened once into row. Inlined
// into one kernel per vector width (below).
inline __attribute__((always_inline)) void productRows(const std::uint16_t *weights, int begin, int end, int columns,
						       const float *input, int inputRows, float *output, int stride,
						       float *row)
{
	const int vectorEnd = columns - columns % (2 * kLanes);
	for (int o = begin; o < end; ++o) {
		const std::uint16_t *w = weights + std::size_t(o) * std::size_t(columns);
		if (inputRows == 1) {
			output[o] = dot(w, input, columns, vectorEnd);
			continue;
		}
		for (int i = 0; i < columns; ++i)
			row[i] = Bf16Matrix::toFloat(w[i]);
		for (int r = 0; r < inputRows; ++r)
			output[std::size_t(r) * std::size_t(stride) + std::size_t(o)] =
				dot(row, input + std::size_t(r) * std::size_t(columns), columns, vectorEnd);
	}
}

using Kernel = void (*)(const std::uint16_t *weights, int begin, int end, int columns, const float *input,
			int inputRows, float *output, int stride, float *row);

void plainKernel(const std::uint16_t *weights, int begin, int end, int columns, const float *input, int inputRows,
		 float *output, int stride, float *row)
{
	productRows(weights, begin, end, columns, input, inputRows, output, stride, row);
}

// The kernel is built for the processors' vector widths too, and the widest
// one the machine has is chosen at the first product. Chosen in plain code
// rather than by the loader (target_clones): the loader runs its choice before
// the sanitizers' runtimes are ready, and an instrumented choice crashes there.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx512f,fma"))) void avx512Kernel(const std::uint16_t *weights, int begin, int end, int columns,
							 const float *input, int inputRows, float *output, int stride,
							 float *row)
{
	productRows(weights, begin, end, columns, input, inputRows, output, stride, row);
}

__attribute__((target("avx2,fma"))) void avx2Kernel(const std::uint16_t *weights, int begin, int end, int columns,
						    const float *input, int inputRows, float *output, int stride,
						    float *row)
{
	productRows(weights, begin, end, columns, input, inputRows, output, stride, row);
}

Kernel widestKernel()
{
	__builtin_cpu_init();
	if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma"))
		return avx512Kernel;
	if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
		return avx2Kernel;
	return plainKernel;
}
#else
Kernel widestKernel()
{
	return plainKernel;
}
#endif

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
	static const Kernel kernel = widestKernel();
	split.run(outputs, [&](int begin, int end) {
		std::vector<float> row(inputRows > 1 ? std::size_t(width) : 0);
		kernel(values.data(), begin, end, width, input, inputRows, output, outputs, row.data());
	});
}

void Bf16Matrix::copyRow(int row, float *output) const
{
	const std::uint16_t *source = values.data() + std::size_t(row) * std::size_t(width);
	std::transform(source, source + width, output, toFloat);
}
