// SPDX-License-Identifier: GPL-2.0-or-later
#include "translation/safetensors_file.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <sys/mman.h>
#include <unistd.h>

#include "translation/bf16_matrix.h"

// The format's numbers are little-endian, and they are copied as they are.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "safetensors tensors are read in the machine's own byte order");

namespace {

// The length field counts only the JSON after it, so the tensors' bytes begin at 8 + header
// length.
constexpr qint64 kLengthBytes = 8;
// The format's own bound on the header, which keeps a corrupt length from being trusted.
constexpr quint64 kMaxHeaderBytes = 100 * 1024 * 1024;

// For error messages: 512 by 64 gives "[512,64]", and a scalar, which has no dimensions, gives
// "[]".
QString shapeText(const QList<qint64> &shape)
{
	QStringList dimensions;
	for (const qint64 dimension : shape)
		dimensions.append(QString::number(dimension));
	return QLatin1Char('[') + dimensions.join(QLatin1Char(',')) + QLatin1Char(']');
}

float fromBits(std::uint32_t bits)
{
	float value;
	// Copying the bytes keeps the bit pattern without breaking the aliasing rules, as a pointer
	// cast would.
	std::memcpy(&value, &bits, sizeof value);
	return value;
}

// Widens an IEEE half exactly, since a float has room for every half. The exponent moves from bias
// 15 to bias 127, hence the 112 added below: 0x3c00 has exponent 15, which becomes 127, the float
// 1.0.
float fromHalf(std::uint16_t half)
{
	const std::uint32_t sign = std::uint32_t(half & 0x8000u) << 16;
	std::uint32_t exponent = (half >> 10) & 0x1fu;
	std::uint32_t mantissa = half & 0x3ffu;
	// The highest exponent marks infinity or NaN and must stay the highest; adding 112 would make
	// a finite number of it. A mantissa of zero remains infinity, any other remains NaN.
	if (exponent == 0x1fu)
		return fromBits(sign | 0x7f800000u | (mantissa << 13));
	if (exponent == 0) {
		if (mantissa == 0)
			return fromBits(sign);
		// A subnormal half is a normal float: shift its mantissa up.
		exponent = 1;
		// Each shift halves the exponent's worth until the leading one reaches bit 10. For 0x0001
		// that takes 10 shifts and exponent goes from 1 to -9, wrapped as unsigned; adding 112
		// wraps it back to 103, so the result is 2^-24.
		while ((mantissa & 0x400u) == 0) {
			mantissa <<= 1;
			--exponent;
		}
		// The leading one is implicit in a normal float, so it is cut off.
		mantissa &= 0x3ffu;
	}
	return fromBits(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

}

// Only the header is parsed here. Each entry becomes a Tensor holding its place in the mapping,
// which find() looks up by name and the read() methods convert from. The mapping lives as long as
// the file member, so bytes stays usable after this returns.
bool SafetensorsFile::open(const QString &path, QString *error)
{
	file.setFileName(path);
	if (!file.open(QIODevice::ReadOnly)) {
		*error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
		return false;
	}
	const qint64 size = file.size();
	// A file of 8 bytes or fewer has no room for a header, and is refused without being mapped.
	bytes = size > kLengthBytes ? file.map(0, size) : nullptr;
	if (!bytes) {
		*error = QStringLiteral("%1 is not a safetensors file (too short or not mappable)").arg(path);
		return false;
	}
	quint64 headerBytes = 0;
	// Little-endian, so the last byte is the highest and goes in first: bytes 10 02 followed by
	// zeros (hex) give 0x0210, a header of 528 bytes.
	for (int i = kLengthBytes - 1; i >= 0; --i)
		headerBytes = (headerBytes << 8) | bytes[i];
	// The bound is tested first, so the conversion to qint64 sees only small values and cannot
	// turn negative.
	if (headerBytes > kMaxHeaderBytes || qint64(headerBytes) > size - kLengthBytes) {
		*error = QStringLiteral("%1 is not a safetensors file (header length %2)").arg(path).arg(headerBytes);
		return false;
	}
	QJsonParseError parse;
	// The parser reads straight from the mapping; fromRawData makes no copy of the header.
	const QJsonDocument header = QJsonDocument::fromJson(
		QByteArray::fromRawData(reinterpret_cast<const char *>(bytes + kLengthBytes), qsizetype(headerBytes)),
		&parse);
	if (!header.isObject()) {
		*error = QStringLiteral("%1: the safetensors header is not JSON (%2)").arg(path, parse.errorString());
		return false;
	}
	const qint64 dataBegin = kLengthBytes + qint64(headerBytes);
	const QJsonObject entries = header.object();
	for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
		if (entry.key() == QLatin1String("__metadata__"))
			continue;
		const QJsonObject object = entry.value().toObject();
		const QString type = object.value(QLatin1String("dtype")).toString();
		Tensor tensor;
		int width = 4;
		if (type == QLatin1String("F32")) {
			tensor.type = Type::F32;
		} else if (type == QLatin1String("BF16") || type == QLatin1String("F16")) {
			tensor.type = type == QLatin1String("F16") ? Type::F16 : Type::BF16;
			width = 2;
		} else {
			*error = QStringLiteral("%1: tensor %2 has the type \"%3\", not F32, BF16 or F16")
					 .arg(path, entry.key(), type);
			return false;
		}
		// Starting from 1 gives a scalar, with its empty shape, one value.
		tensor.count = 1;
		for (const QJsonValue dimension : object.value(QLatin1String("shape")).toArray()) {
			tensor.shape.append(dimension.toInteger());
			tensor.count *= tensor.shape.last();
		}
		const QJsonArray range = object.value(QLatin1String("data_offsets")).toArray();
		// A missing or non-integer offset becomes -1, which the check below refuses.
		const qint64 begin = range.at(0).toInteger(-1);
		const qint64 end = range.at(1).toInteger(-1);
		// Offsets count from the end of the header. The length must match exactly: shape [2,3] in
		// F32 needs 24 bytes, in BF16 or F16 12.
		if (range.size() != 2 || begin < 0 || end < begin || dataBegin + end > size ||
		    end - begin != tensor.count * width) {
			*error = QStringLiteral("%1: tensor %2 lies outside the file or does not fit its shape %3")
					 .arg(path, entry.key(), shapeText(tensor.shape));
			return false;
		}
		tensor.begin = dataBegin + begin;
		tensors.insert(entry.key(), tensor);
	}
	return true;
}

const SafetensorsFile::Tensor *SafetensorsFile::find(const QString &name, const QList<qint64> &expectedShape,
						     QString *error) const
{
	const auto found = tensors.constFind(name);
	if (found == tensors.cend()) {
		*error = QStringLiteral("%1 has no tensor %2").arg(file.fileName(), name);
		return nullptr;
	}
	if (found->shape != expectedShape) {
		*error = QStringLiteral("%1: tensor %2 has the shape %3, not %4")
				 .arg(file.fileName(), name, shapeText(found->shape), shapeText(expectedShape));
		return nullptr;
	}
	// Points into the tensors table, so it holds only while the table is not changed.
	return &*found;
}

void SafetensorsFile::release(const Tensor &tensor) const
{
	const qint64 page = ::sysconf(_SC_PAGESIZE);
	const qint64 width = tensor.type == Type::F32 ? 4 : 2;
	// madvise wants a start on a page boundary: with pages of 4096, a tensor at 10000 is dropped
	// from 8192. That can take the tail of the neighbouring tensor along, which costs only another
	// read from the file.
	const qint64 begin = tensor.begin / page * page;
	const qint64 end = tensor.begin + tensor.count * width;
	::madvise(const_cast<uchar *>(bytes) + begin, std::size_t(end - begin), MADV_DONTNEED);
}

bool SafetensorsFile::read(const QString &name, const QList<qint64> &expectedShape, std::vector<float> *values,
			   QString *error) const
{
	const Tensor *tensor = find(name, expectedShape, error);
	if (!tensor)
		return false;
	values->resize(std::size_t(tensor->count));
	const uchar *data = bytes + tensor->begin;
	if (tensor->type == Type::F32) {
		std::memcpy(values->data(), data, std::size_t(tensor->count) * sizeof(float));
	} else {
		for (qint64 i = 0; i < tensor->count; ++i) {
			std::uint16_t half;
			// Copied out byte by byte because the header may have any length, so a value need not
			// lie at an aligned address.
			std::memcpy(&half, data + 2 * i, sizeof half);
			(*values)[std::size_t(i)] = tensor->type == Type::BF16 ? Bf16Matrix::toFloat(half)
									       : fromHalf(half);
		}
	}
	// Only after the conversion: touching the data again would bring the pages back.
	release(*tensor);
	return true;
}

bool SafetensorsFile::read(const QString &name, const QList<qint64> &expectedShape, Bf16Matrix *matrix,
			   QString *error) const
{
	const Tensor *tensor = expectedShape.size() == 2 ? find(name, expectedShape, error) : nullptr;
	if (!tensor)
		return false;
	std::vector<std::uint16_t> values(std::size_t(tensor->count));
	const uchar *data = bytes + tensor->begin;
	if (tensor->type == Type::BF16) {
		std::memcpy(values.data(), data, values.size() * sizeof(std::uint16_t));
	} else {
		for (qint64 i = 0; i < tensor->count; ++i) {
			float value;
			if (tensor->type == Type::F32) {
				std::memcpy(&value, data + 4 * i, sizeof value);
			} else {
				std::uint16_t half;
				std::memcpy(&half, data + 2 * i, sizeof half);
				value = fromHalf(half);
			}
			// A half has 10 mantissa bits and bfloat16 has 7, so F16 values are rounded too,
			// although both take 16 bits.
			values[std::size_t(i)] = Bf16Matrix::fromFloat(value);
		}
	}
	release(*tensor);
	*matrix = Bf16Matrix(int(expectedShape[0]), int(expectedShape[1]), std::move(values));
	return true;
}
