// SPDX-License-Identifier: GPL-2.0-or-later
// The streamer's filtered words: whole words in any case and script, masked
// or removed, and the list as typed one entry a line.
#include <QtTest>

#include "captions/word_filter.h"

class TestWordFilter : public QObject {
	Q_OBJECT

private slots:
	void filteredWordsAreMaskedOrRemoved_data();
	void filteredWordsAreMaskedOrRemoved();
	void listIsReadOneEntryALine();
};

void TestWordFilter::filteredWordsAreMaskedOrRemoved_data()
{
	QTest::addColumn<QStringList>("entries");
	QTest::addColumn<bool>("remove");
	QTest::addColumn<QString>("text");
	QTest::addColumn<QString>("expected");

	const QStringList darn = {QStringLiteral("darn")};
	// One asterisk stands for each character after the first, so the masked word keeps its length:
	// "darn" becomes "d***".
	QTest::newRow("masked, first letter kept") << darn << false << "oh darn it" << "oh d*** it";
	QTest::newRow("any case") << darn << false << "DARN, Darn and darn." << "D***, D*** and d***.";
	QTest::newRow("whole words only") << darn << false << "darning the darned darn" << "darning the darned d***";
	// One of the two spaces around the word goes with it; otherwise "oh" and "it" would be left
	// with a double space.
	QTest::newRow("removed with a space") << darn << true << "oh darn it" << "oh it";
	QTest::newRow("removed before punctuation") << darn << true << "what a darn." << "what a.";
	QTest::newRow("removed at the start") << darn << true << "Darn, it broke" << ", it broke";
	QTest::newRow("nothing to filter") << darn << false << "all fine here" << "all fine here";
	// Spacing in the entry does not matter, but the text's own does: its two spaces stay, and each
	// word is masked separately behind its own first letter, in the case it was typed.
	QTest::newRow("a phrase, with any spaces between its words")
		<< QStringList{QStringLiteral("acme   cola")} << false << "drink ACME  cola now"
		<< "drink A***  c*** now";
	QTest::newRow("a phrase's first word alone stays")
		<< QStringList{QStringLiteral("acme cola")} << false << "acme tools" << "acme tools";
	// If the shorter entry matched first, "cola" would be left behind: "the cola ad".
	QTest::newRow("the longer of two entries wins")
		<< QStringList{QStringLiteral("acme"), QStringLiteral("acme cola")} << true << "the acme cola ad"
		<< "the ad";
	// The apostrophe counts as part of the word and is masked too: five characters give one letter
	// and four asterisks.
	QTest::newRow("an apostrophe inside a word")
		<< QStringList{QStringLiteral("don't")} << false << "I don't know" << "I d**** know";
	QTest::newRow("Cyrillic in any case")
		<< QStringList{QStringLiteral("чёрт")} << false << "Ну, Чёрт возьми" << "Ну, Ч*** возьми";
	// Lower-casing Σ by itself gives σ, which differs from the ς that ends the word in the text,
	// so a match needs both forms treated as one letter.
	QTest::newRow("Greek final sigma")
		<< QStringList{QStringLiteral("ΛΟΓΟΣ")} << false << "ο λογος μας" << "ο λ**** μας";
	// There are no spaces around the word here, so a rule that wants a non-letter on both sides
	// would miss it.
	QTest::newRow("Japanese inside a sentence")
		<< QStringList{QStringLiteral("馬鹿")} << false << "この馬鹿なカメラ" << "この馬*なカメラ";
	QTest::newRow("Chinese removed") << QStringList{QStringLiteral("笨蛋")} << true << "你这个笨蛋啊" << "你这个啊";
	// Four characters in eight UTF-16 units: counting units would give seven asterisks, and
	// cutting after the first would split a surrogate pair.
	QTest::newRow("a word of two code units a character")
		<< QStringList{QStringLiteral("𝒹𝒶𝓇𝓃")} << false << "oh 𝒹𝒶𝓇𝓃 it" << "oh 𝒹*** it";
	QTest::newRow("no entries") << QStringList() << false << "oh darn it" << "oh darn it";
}

void TestWordFilter::filteredWordsAreMaskedOrRemoved()
{
	QFETCH(QStringList, entries);
	QFETCH(bool, remove);
	QFETCH(QString, text);
	QFETCH(QString, expected);
	const WordFilter filter(entries, remove ? WordFilter::Mode::Remove : WordFilter::Mode::Mask);

	QCOMPARE(filter.apply(text), expected);
}

void TestWordFilter::listIsReadOneEntryALine()
{
	// "Darn" is dropped as a repeat of "darn" whatever its case, and the first spelling stays. The
	// tab and space inside the phrase shrink to one space.
	QCOMPARE(WordFilter::entriesOf(QStringLiteral("  darn \n\nDarn\nacme\t cola\n\n")),
		 (QStringList{QStringLiteral("darn"), QStringLiteral("acme cola")}));
	QVERIFY(WordFilter(WordFilter::entriesOf(QStringLiteral("\n \n")), WordFilter::Mode::Mask).isEmpty());
	QCOMPARE(WordFilter::modeOf(QStringLiteral("remove")), WordFilter::Mode::Remove);
	// An unknown mode name falls back to masking.
	QCOMPARE(WordFilter::modeOf(QStringLiteral("bleep")), WordFilter::Mode::Mask);
}

QTEST_GUILESS_MAIN(TestWordFilter)
#include "tst_word_filter.moc"
