// SPDX-License-Identifier: GPL-2.0-or-later
#include "voices/piper_voice_config.h"

#include <algorithm>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The markers every Piper voice's map holds: sentence start, pad and end.
constexpr char32_t kRequiredPhonemes[] = {U'^', U'_', U'$'};

// Adds the map's entries to config->phonemeIds, then insists on the three markers, which
// PiperVoice::ids() looks up without checking. One bad entry refuses the whole file.
bool readPhonemeIds(const QJsonObject &map, PiperVoiceConfig *config, QString *error)
{
	for (auto entry = map.begin(); entry != map.end(); ++entry) {
		// Counted in UTF-32 so that a character outside the 16-bit range is still one phoneme; a
		// key of two code points, such as "ab", is refused.
		const std::u32string phoneme = entry.key().toStdU32String();
		const QJsonArray ids = entry.value().toArray();
		if (phoneme.size() != 1 || ids.isEmpty()) {
			*error = QStringLiteral("phoneme_id_map entry \"%1\" is not one phoneme with ids")
					 .arg(entry.key());
			return false;
		}
		std::vector<int64_t> &target = config->phonemeIds[phoneme.front()];
		for (const QJsonValue &id : ids)
			target.push_back(id.toInteger(-1));
	}
	for (char32_t marker : kRequiredPhonemes) {
		if (!config->phonemeIds.count(marker)) {
			*error = QStringLiteral("phoneme_id_map lacks \"%1\"").arg(QString::fromUcs4(&marker, 1));
			return false;
		}
	}
	return true;
}

}

bool PiperVoiceConfig::load(const QString &path, PiperVoiceConfig *config, QString *error)
{
	QFile file(path);
	if (!file.open(QIODevice::ReadOnly)) {
		*error = QStringLiteral("cannot read the voice's settings %1: %2").arg(path, file.errorString());
		return false;
	}
	// parse() knows no path, so its reason is wrapped here with the file's name.
	if (!parse(file.readAll(), config, error)) {
		*error = QStringLiteral("the voice's settings %1 are unusable: %2").arg(path, *error);
		return false;
	}
	return true;
}

bool PiperVoiceConfig::parse(const QByteArray &json, PiperVoiceConfig *config, QString *error)
{
	QJsonParseError parseError;
	const QJsonObject root = QJsonDocument::fromJson(json, &parseError).object();
	// Catches broken JSON, a top level that is not an object, and an empty object; the last two
	// carry no parse error, hence the separate message.
	if (root.isEmpty()) {
		*error = parseError.error == QJsonParseError::NoError ? QStringLiteral("not a JSON object")
								      : parseError.errorString();
		return false;
	}
	*config = PiperVoiceConfig();
	// Missing or mistyped levels read as empty objects and end as 0 or an empty string, so the one
	// check below covers them all.
	config->sampleRate = root.value(QLatin1String("audio")).toObject().value(QLatin1String("sample_rate")).toInt();
	config->espeakVoice = root.value(QLatin1String("espeak")).toObject().value(QLatin1String("voice")).toString();
	if (config->sampleRate <= 0 || config->espeakVoice.isEmpty()) {
		*error = QStringLiteral("no audio.sample_rate or espeak.voice");
		return false;
	}
	// A file without this key counts as espeak. Other types are refused because the phonemes come
	// from EspeakPhonemizer.
	const QString phonemeType = root.value(QLatin1String("phoneme_type")).toString(QStringLiteral("espeak"));
	if (phonemeType != QLatin1String("espeak")) {
		*error = QStringLiteral("phoneme_type \"%1\" is not espeak").arg(phonemeType);
		return false;
	}
	const QJsonObject inference = root.value(QLatin1String("inference")).toObject();
	// The fallbacks are the struct's own defaults, restored by the reset above: without
	// "noise_scale" the value stays 0.667.
	config->noiseScale = float(inference.value(QLatin1String("noise_scale")).toDouble(config->noiseScale));
	config->lengthScale = float(inference.value(QLatin1String("length_scale")).toDouble(config->lengthScale));
	config->noiseW = float(inference.value(QLatin1String("noise_w")).toDouble(config->noiseW));
	// Zero or a negative count becomes 1, so the model is then run without a speaker id.
	config->speakers = std::max(1, root.value(QLatin1String("num_speakers")).toInt(1));
	return readPhonemeIds(root.value(QLatin1String("phoneme_id_map")).toObject(), config, error);
}
