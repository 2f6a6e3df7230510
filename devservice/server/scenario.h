// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// A scenario file, read and checked once at start: what each connection's
// opening does, the extra members of "auth_ok", and the timed events played
// to every authenticated session. Speech clips are loaded or synthesised here,
// so that playing them is only sending.
class Scenario {
public:
	enum class Handshake { Accept, Refuse, Stall, StallAuth };
	enum class Kind { Message, Speech, Drop, Close, Malformed, Oversize };

	struct Event {
		qint64 atMs = 0;
		Kind kind = Kind::Message;
		QJsonObject message;  // Message: sent as it is
		QString language;     // Speech
		int clipId = 0;       // Speech
		int sampleRate = 0;   // Speech
		QByteArray pcm;       // Speech
		QByteArray payload;   // Malformed, Oversize
		bool binary = false;  // Oversize
		int closeCode = 1000; // Close
	};

	bool load(const QString &path, QString *error);

	// The opening of the connection numbered index (from 0): the last entry
	// of the list holds for every later connection.
	Handshake handshakeFor(int index) const;
	QJsonObject authOkMembers() const { return authOk; }
	const QList<Event> &events() const { return timeline; }
	// The events play again every this many milliseconds; 0: once.
	qint64 repeatMs() const { return repeatEveryMs; }

private:
	bool readHandshakes(const QJsonObject &root, QString *error);
	bool readRepeat(const QJsonObject &root, QString *error);
	bool readEvent(const QJsonObject &object, const QString &baseDir, Event *event, QString *error);
	bool readSpeech(const QJsonObject &object, const QString &baseDir, Event *event, QString *error);
	bool readFault(const QJsonObject &object, Event *event, QString *error);

	QList<Handshake> handshakes;
	QJsonObject authOk;
	QList<Event> timeline;
	qint64 repeatEveryMs = 0;
};
