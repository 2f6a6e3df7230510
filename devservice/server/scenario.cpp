// SPDX-License-Identifier: GPL-2.0-or-later
#include "server/scenario.h"

#include <algorithm>
#include <cmath>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "common/json_read.h"
#include "common/wav_file.h"
#include "pipeline/live_engines.h"

namespace {

// Turns a JSON file into a list of handshakes, the extra "auth_ok" members and a timeline sorted
// by time, and stops at the first bad entry with a message in error. load drives the readers: the
// handshakes, then each event, which readEvent keeps as a plain message or passes to readSpeech or
// readFault, and last the repeat interval. The readers append to the lists without clearing them,
// so load expects a fresh object.
constexpr int kDefaultOversizeBytes = 4 * 1024 * 1024;
// Cut off after a comma, so it cannot parse as JSON.
constexpr const char *kDefaultMalformedText = "{\"type\":\"caption\",";

struct HandshakeName {
	const char *name;
	Scenario::Handshake value;
};

constexpr HandshakeName kHandshakeNames[] = {
	{"accept", Scenario::Handshake::Accept},
	{"refuse", Scenario::Handshake::Refuse},
	{"stall", Scenario::Handshake::Stall},
	{"stall-auth", Scenario::Handshake::StallAuth},
};

// A well-formed caption whose text pads the message to the given size.
QByteArray oversizeCaption(const QJsonObject &object, int bytes)
{
	const QByteArray language =
		JsonRead::stringOr(object, QStringLiteral("language"), QStringLiteral("es")).toUtf8();
	const QByteArray head = "{\"type\":\"caption\",\"language\":\"" + language + "\",\"text\":\"";
	const QByteArray tail = "\"}";
	// With "es" the head is 42 bytes and the tail 2, so a size of 100 gives 56 bytes of padding. A
	// size below 44 gives no padding, and the message is then longer than asked.
	const qsizetype padding = std::max<qsizetype>(0, bytes - head.size() - tail.size());
	return head + QByteArray(padding, 'x') + tail;
}

}

bool Scenario::load(const QString &path, QString *error)
{
	QFile file(path);
	if (!file.open(QIODevice::ReadOnly)) {
		*error = QStringLiteral("%1: %2").arg(path, file.errorString());
		return false;
	}
	QJsonParseError parseError;
	const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
	// Catches text that does not parse, which gives a null document, as well as valid JSON with an
	// array at the top.
	if (!document.isObject()) {
		*error = QStringLiteral("%1: not a JSON object (%2)").arg(path, parseError.errorString());
		return false;
	}
	const QJsonObject root = document.object();
	if (!readHandshakes(root, error))
		return false;
	authOk = JsonRead::objectOr(root, QStringLiteral("authOk"));
	// Relative "wav" paths are resolved against the scenario's own folder, not the working
	// directory.
	const QString baseDir = QFileInfo(path).absolutePath();
	const QJsonArray events = root.value(QLatin1String("events")).toArray();
	// Sorting waits until the loop is done, so the index in an error is the event's place in the
	// file, counted from 0.
	for (qsizetype i = 0; i < events.size(); ++i) {
		Event event;
		// An entry that is not an object arrives as an empty one and is refused for its missing
		// "at".
		if (!readEvent(events.at(i).toObject(), baseDir, &event, error)) {
			*error = QStringLiteral("%1: event %2: %3").arg(path).arg(i).arg(*error);
			return false;
		}
		timeline.append(event);
	}
	// Events keep their file order among equal times.
	std::stable_sort(timeline.begin(), timeline.end(),
			 [](const Event &a, const Event &b) { return a.atMs < b.atMs; });
	// Must follow the sort: it takes the last event as the latest one.
	return readRepeat(root, error);
}

Scenario::Handshake Scenario::handshakeFor(int index) const
{
	if (handshakes.isEmpty())
		return Handshake::Accept;
	// With the list refuse, accept, connection 0 is refused, and connection 1 and those after it
	// are accepted.
	return handshakes.at(std::min<qsizetype>(index, handshakes.size() - 1));
}

bool Scenario::readRepeat(const QJsonObject &root, QString *error)
{
	const QJsonValue value = root.value(QLatin1String("repeatEvery"));
	if (value.isUndefined())
		return true;
	// A value that is not a number becomes 0 and fails the check below. For 2.5 the interval is
	// 2500 ms: a last event at 2499 ms is accepted, one at 2500 ms is not.
	repeatEveryMs = value.isDouble() ? std::llround(value.toDouble() * 1000.0) : 0;
	// Rounds must not overlap: a round's last event comes before the next round's first.
	if (repeatEveryMs <= 0 || (!timeline.isEmpty() && timeline.last().atMs >= repeatEveryMs)) {
		*error = QStringLiteral("\"repeatEvery\" must be a number of seconds beyond the last event's \"at\"");
		return false;
	}
	return true;
}

bool Scenario::readHandshakes(const QJsonObject &root, QString *error)
{
	const QJsonValue value = root.value(QLatin1String("handshake"));
	// A single string counts as a list of one. A missing member, or one of another type, gives an
	// empty list, which handshakeFor answers with Accept.
	const QJsonArray names = value.isString() ? QJsonArray{value} : value.toArray();
	for (const QJsonValue &name : names) {
		// An entry that is not a string compares as empty text, matches no name and is refused.
		const auto found = std::find_if(std::begin(kHandshakeNames), std::end(kHandshakeNames),
						[&](const HandshakeName &entry) {
							return name.toString() == QLatin1String(entry.name);
						});
		if (found == std::end(kHandshakeNames)) {
			*error = QStringLiteral("unknown handshake \"%1\"").arg(name.toString());
			return false;
		}
		handshakes.append(found->value);
	}
	return true;
}

bool Scenario::readEvent(const QJsonObject &object, const QString &baseDir, Event *event, QString *error)
{
	const QJsonValue at = object.value(QLatin1String("at"));
	if (!at.isDouble() || at.toDouble() < 0) {
		*error = QStringLiteral("\"at\" must be a number of seconds, 0 or more");
		return false;
	}
	// Rounded, not truncated: a decimal such as 1.001 has no exact double, and its product could
	// fall just short of 1001.
	event->atMs = std::llround(at.toDouble() * 1000.0);
	// "fault" is looked at first, so an event with both members is a fault and its "type" is
	// ignored.
	if (object.contains(QLatin1String("fault")))
		return readFault(object, event, error);
	const QString type = JsonRead::stringOr(object, QStringLiteral("type"));
	if (type.isEmpty()) {
		*error = QStringLiteral("needs a \"type\" or a \"fault\"");
		return false;
	}
	if (type == QLatin1String("speech"))
		return readSpeech(object, baseDir, event, error);
	event->kind = Kind::Message;
	event->message = object;
	// "at" is for the player alone and must not reach the client.
	event->message.remove(QLatin1String("at"));
	return true;
}

bool Scenario::readSpeech(const QJsonObject &object, const QString &baseDir, Event *event, QString *error)
{
	event->kind = Kind::Speech;
	event->language = JsonRead::stringOr(object, QStringLiteral("language"));
	event->clipId = JsonRead::intOr(object, QStringLiteral("clipId"), 0);
	if (event->language.isEmpty()) {
		*error = QStringLiteral("a speech clip needs a \"language\"");
		return false;
	}
	const QString wav = JsonRead::stringOr(object, QStringLiteral("wav"));
	// "wav" wins when both members are given; an absolute path is used unchanged.
	if (!wav.isEmpty())
		return WavFile::load(QDir(baseDir).absoluteFilePath(wav), &event->pcm, &event->sampleRate, error);
	const QString text = JsonRead::stringOr(object, QStringLiteral("text"));
	if (text.isEmpty()) {
		*error = QStringLiteral("a speech clip needs a \"wav\" or a \"text\"");
		return false;
	}
	// Without a "voice" the language code itself names the voice.
	const QString voice = JsonRead::stringOr(object, QStringLiteral("voice"), event->language);
	return LiveEngines::synthesizeNow(voice, text, &event->pcm, &event->sampleRate, error);
}

bool Scenario::readFault(const QJsonObject &object, Event *event, QString *error)
{
	const QString fault = JsonRead::stringOr(object, QStringLiteral("fault"));
	if (fault == QLatin1String("drop")) {
		event->kind = Kind::Drop;
	} else if (fault == QLatin1String("close")) {
		event->kind = Kind::Close;
		// Without a "code" the event keeps its initial 1000.
		event->closeCode = JsonRead::intOr(object, QStringLiteral("code"), event->closeCode);
	} else if (fault == QLatin1String("malformed")) {
		event->kind = Kind::Malformed;
		event->payload =
			JsonRead::stringOr(object, QStringLiteral("text"), QString::fromLatin1(kDefaultMalformedText))
				.toUtf8();
	} else if (fault == QLatin1String("oversize")) {
		event->kind = Kind::Oversize;
		event->binary = JsonRead::boolOr(object, QStringLiteral("binary"), false);
		const int bytes = JsonRead::intOr(object, QStringLiteral("bytes"), kDefaultOversizeBytes);
		// Checked before the payload is built, because the size goes straight into the buffer's
		// constructor.
		if (bytes <= 0) {
			*error = QStringLiteral("\"bytes\" must be positive");
			return false;
		}
		// The text variant stays a well-formed caption, so that its size is the only thing wrong
		// with it.
		event->payload = event->binary ? QByteArray(bytes, '\0') : oversizeCaption(object, bytes);
	} else {
		*error = QStringLiteral("unknown fault \"%1\"").arg(fault);
		return false;
	}
	return true;
}
