// SPDX-License-Identifier: GPL-2.0-or-later
// Caption text and style values through the caption manager's real style
// sheet, as the host stores it. The sheet is read back as a browser's CSS
// tokenizer reads it: the caption's and the family's strings must give back
// exactly what went in (the caption's first page of lines), and with those two
// strings blanked the sheet must be one of the three that the alignments make,
// so that no value can close a rule or add one.
#include <cstddef>
#include <cstdint>
#include <optional>

#include <fuzzer/FuzzedDataProvider.h>

#include <QApplication>
#include <QTemporaryDir>

#include <obs.hpp>

#include "caption_host.h"
#include "captions/caption_lines.h"
#include "captions/caption_manager.h"
#include "common/constants.h"
#include "fuzz_support.h"
#include "support/obs_fixture.h"

namespace {

constexpr size_t kMaxStyleValueBytes = 64;
const QString kLanguage = QStringLiteral("es");
const QString kSourceName = QStringLiteral("Parlanta Captions — Spanish");
const QString kFamilyStart = QStringLiteral("font-family: \"");
// Anchored on the rule's brace, which no escaped value can hold, so that a font
// family reading "content: " is not taken for the caption's string.
const QString kTextStart = QStringLiteral("#caption-text::after { content: \"");

CaptionManager *manager = nullptr;
QStringList referenceSheets;

bool isNewline(QChar c)
{
	return c == u'\n' || c == u'\r' || c == u'\f';
}

bool isWhitespace(QChar c)
{
	return c == u' ' || c == u'\t' || isNewline(c);
}

// Consumes a CSS string token whose opening quote is at `at`; leaves `at`
// after the closing quote. Empty when the string is unterminated or bad.
std::optional<QString> consumeString(const QString &css, qsizetype &at)
{
	const QChar quote = css.at(at++);
	QString value;
	while (at < css.size()) {
		const QChar c = css.at(at);
		if (c == quote) {
			++at;
			return value;
		}
		if (isNewline(c))
			return std::nullopt;
		if (c != u'\\') {
			value.append(c);
			++at;
			continue;
		}
		if (++at == css.size())
			return std::nullopt;
		if (isNewline(css.at(at))) {
			at += css.mid(at, 2) == QLatin1String("\r\n") ? 2 : 1;
			continue;
		}
		int digits = 0;
		char32_t codePoint = 0;
		while (digits < 6 && at < css.size() &&
		       isxdigit(css.at(at).unicode() < 128 ? css.at(at).unicode() : 'x') &&
		       css.at(at).unicode() < 128) {
			codePoint = codePoint * 16 + QString(css.at(at)).toUInt(nullptr, 16);
			++digits;
			++at;
		}
		if (digits == 0) {
			value.append(css.at(at++));
			continue;
		}
		if (at < css.size() && isWhitespace(css.at(at)))
			at += css.mid(at, 2) == QLatin1String("\r\n") ? 2 : 1;
		if (codePoint == 0 || (codePoint >= 0xd800 && codePoint <= 0xdfff) || codePoint > 0x10ffff)
			codePoint = 0xfffd;
		value.append(QString::fromUcs4(&codePoint, 1));
	}
	return std::nullopt;
}

// The sheet with every string token emptied; empty when a string is bad.
QString blankStrings(const QString &css)
{
	QString blanked;
	qsizetype at = 0;
	while (at < css.size()) {
		const QChar c = css.at(at);
		if (c != u'"' && c != u'\'') {
			blanked.append(c);
			++at;
			continue;
		}
		if (!consumeString(css, at))
			return QString();
		blanked.append(QStringLiteral("\"\""));
	}
	return blanked;
}

// The string that starts right after `start`, and what follows it.
std::optional<QString> stringAfter(const QString &css, const QString &start, QString &rest)
{
	qsizetype at = css.indexOf(start);
	if (at < 0)
		return std::nullopt;
	at += start.size() - 1;
	std::optional<QString> value = consumeString(css, at);
	rest = css.mid(at);
	return value;
}

// What a reader of the sheet must find: the value as the host's UTF-8 holds
// it, preprocessed as CSS preprocesses its input.
QString expectedValue(const QString &value)
{
	// A leading guard keeps a BOM at the start from being taken for the text's own mark.
	QString expected = QString::fromUtf8((u'x' + value.left(Parlanta::kMaxCaptionLength)).toUtf8()).mid(1);
	expected.replace(QLatin1String("\r\n"), QLatin1String("\n"));
	expected.replace(QChar(u'\r'), QChar(u'\n'));
	expected.replace(QChar(u'\f'), QChar(u'\n'));
	expected.replace(QChar(u'\0'), QChar(0xfffd));
	return expected;
}

// The first page of the caption, as the caption source of the host lays it out.
QString firstPage(const QString &text, const CaptionStyle &style)
{
	OBSSourceAutoRelease source = obs_get_source_by_name(kSourceName.toUtf8().constData());
	OBSDataAutoRelease settings = obs_source_get_settings(source);
	const uint32_t drawn = obs_source_get_width(source);
	const int width = drawn ? int(drawn) : int(obs_data_get_int(settings, "width"));
	return CaptionLines::pages(text, style, width).value(0);
}

QString textFrom(FuzzedDataProvider &input)
{
	const std::string bytes = input.ConsumeRemainingBytesAsString();
	// UTF-16 as it arrives holds lone surrogates and BOMs that UTF-8 cannot.
	if (!bytes.empty() && (bytes.front() & 1))
		return QString(reinterpret_cast<const QChar *>(bytes.data() + 1), qsizetype((bytes.size() - 1) / 2));
	return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

void show(const QString &text)
{
	manager->onCaption(kLanguage, text, 0.0, 1);
	if (!manager->captionStates().value(kLanguage).queue.isEmpty())
		manager->onDisplayTimerTick(kLanguage);
}

}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	// Never destroyed: the host and Qt tear their statics down at exit in an order of their own.
	new QApplication(*argc, *argv);
	static QTemporaryDir pages;
	if (!CaptionHost::usePageFolder(pages) || !ObsFixture::start(false))
		FuzzSupport::fail();
	FuzzSupport::silenceHostLog();
	// The sheet is read back from a browser source, as the host with one holds it.
	CaptionHost::registerBrowserStandIn();
	manager = new CaptionManager;
	manager->setLanguages({kLanguage}, {{kLanguage, QStringLiteral("Spanish")}});
	for (const char *alignment : {"left", "center", "right"}) {
		manager->setStyle(
			{QString::fromLatin1(alignment), Qt::white, Qt::black, 100, QFont(QStringLiteral("F"))});
		show(QStringLiteral("x%1").arg(referenceSheets.size()));
		referenceSheets.append(blankStrings(CaptionHost::sheetOf(*manager, kLanguage)));
	}
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider input(data, size);
	const QString alignment = QString::fromStdString(input.ConsumeRandomLengthString(kMaxStyleValueBytes));
	const QFont font(QString::fromStdString(input.ConsumeRandomLengthString(kMaxStyleValueBytes)));
	const QString text = textFrom(input);
	if (text.isEmpty())
		return 0;

	const CaptionStyle style{alignment, Qt::white, Qt::black, 100, font};
	manager->setStyle(style);
	show(text);
	const QString css = CaptionHost::cssOf(kSourceName);
	// The host holds the whole sheet (a NUL would have cut it).
	FUZZ_CHECK(css == QString::fromUtf8(CaptionHost::sheetOf(*manager, kLanguage).toUtf8()));

	// A caption of nothing but white space has nothing to show: the sheet hides it.
	if (text.left(Parlanta::kMaxCaptionLength).trimmed().isEmpty()) {
		FUZZ_CHECK(!css.contains(kTextStart) &&
			   css.endsWith(QLatin1String("#caption-text { display: none; }")));
		return 0;
	}
	// A long caption is shown a page at a time, laid out in the source's font:
	// the sheet holds the first, as it went in.
	QString rest;
	FUZZ_CHECK(stringAfter(css, kTextStart, rest) == expectedValue(firstPage(text, style)));
	FUZZ_CHECK(rest == QLatin1String("; white-space: pre-wrap; }"));
	FUZZ_CHECK(stringAfter(css, kFamilyStart, rest) == expectedValue(font.family()));
	FUZZ_CHECK(rest.startsWith(QLatin1String(", sans-serif;")));
	FUZZ_CHECK(referenceSheets.contains(blankStrings(css)));
	return 0;
}
