// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <vector>

class RowSplit;

// A weight matrix held as bfloat16, the upper half of each 32-bit float: half
// the memory of floats, and for T5, which was trained in bfloat16, the same
// values (its float weights round to bfloat16 exactly). Products are taken in
// 32-bit floats, each weight widened in the kernel as it is read, the rows of
// the matrix shared out over the model's threads.
class Bf16Matrix {
public:
	Bf16Matrix() = default;
	// rows × columns values, row after row.
	Bf16Matrix(int rows, int columns, std::vector<std::uint16_t> values);

	// Rounded to the nearest, ties to even, as PyTorch converts.
	static std::uint16_t fromFloat(float value);
	static float toFloat(std::uint16_t value);

	int rows() const { return height; }
	int columns() const { return width; }
	bool isEmpty() const { return values.empty(); }
	std::size_t size() const { return values.size(); }

	// output (inputRows × outputs) = input (inputRows × columns) · Wᵀ over the
	// first outputs rows of W, as the hub's linear layers are stored (out × in);
	// the matrix's rows shared out over split's threads. columns must be a
	// multiple of 32.
	void multiply(const float *input, int inputRows, float *output, int outputs, RowSplit &split) const;
	void multiply(const float *input, int inputRows, float *output, RowSplit &split) const
	{
		multiply(input, inputRows, output, height, split);
	}
	// One row widened into output (columns values).
	void copyRow(int row, float *output) const;

private:
	int height = 0;
	int width = 0;
	std::vector<std::uint16_t> values;
};
