// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <vector>

#include <QFile>
#include <QHash>
#include <QList>
#include <QString>

// A safetensors file as the Hugging Face hub serves model weights: a 64-bit
// little-endian header length, a JSON header naming each tensor's type, shape
// and byte range, then the tensors' bytes. The file is mapped, not read; each
// tensor is converted when it is asked for, and its pages of the mapping are
// then given back, so that loading holds the file and the converted weights at
// once only a tensor at a time.
class Bf16Matrix;

class SafetensorsFile {
public:
	// Maps the file and checks its header: every tensor of a known type, its
	// byte range inside the file and as long as its shape says.
	bool open(const QString &path, QString *error);

	bool contains(const QString &name) const { return tensors.contains(name); }
	QList<qint64> shape(const QString &name) const { return tensors.value(name).shape; }
	// The tensor's values as floats (F32, BF16 and F16 are read), or false with
	// the reason when it is missing or not of the expected shape.
	bool read(const QString &name, const QList<qint64> &expectedShape, std::vector<float> *values,
		  QString *error) const;
	// A matrix's values as bfloat16 (F32 and F16 rounded to the nearest), the
	// same way.
	bool read(const QString &name, const QList<qint64> &expectedShape, Bf16Matrix *matrix, QString *error) const;

private:
	enum class Type { F32, BF16, F16 };
	struct Tensor {
		Type type = Type::F32;
		QList<qint64> shape;
		qint64 begin = 0;
		qint64 count = 0;
	};

	// The tensor, or nullptr with the reason when it is missing or not of the shape.
	const Tensor *find(const QString &name, const QList<qint64> &expectedShape, QString *error) const;
	// Drops the tensor's pages of the mapping from the process's memory (the
	// file stays mapped, and a page read again comes back from the file).
	void release(const Tensor &tensor) const;

	QFile file;
	const uchar *bytes = nullptr;
	QHash<QString, Tensor> tensors;
};
