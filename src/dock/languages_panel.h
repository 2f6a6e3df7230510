// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QWidget>

class Account;
class LocalServicePanel;
class QCheckBox;
class QComboBox;
class QLabel;
class QTableWidget;
class QVBoxLayout;
class Settings;
struct LocalLanguage;

// The dock's languages: the spoken language, the grid of target languages
// with their captions and dubbing switches within the account's limit, and
// the caption mode. On this computer the grid shows only the languages the
// local service serves, each with its voice, which LocalServicePanel asks the
// service for. Every control writes straight through to the settings.
// User-interface thread only.
class LanguagesPanel : public QWidget {
	Q_OBJECT

public:
	LanguagesPanel(Settings *settings, Account *account, LocalServicePanel *localPanel, QWidget *parent = nullptr);

	// Shows the languages of the service now chosen: on this computer it asks
	// the service what it serves once, and drops the targets it does not serve.
	void followService();

private:
	void buildRows(QVBoxLayout *layout);
	QWidget *buildVoiceLegend();
	void onLanguageGridChanged();
	void onCaptionModeChanged(int index);
	void onSourceLangChanged(int index);
	void onMaxTargetLanguagesChanged(int maxLangs);
	void onServedLanguagesChanged();
	void populateLanguageTable();
	void enforceLanguageLimit();
	// The grid's rows: on this computer only the languages the local service serves, with their voice.
	bool languageShown(const QString &code) const;
	QString languageLabel(const QString &code) const;
	QString languageTip(const QString &code) const;
	// False on this computer for a language the local service has no voice for.
	bool languageDubbable(const QString &code) const;
	const LocalLanguage *servedLanguage(const QString &code) const;
	void dropUnservedTargets();
	void updateSpokenLanguageChoices();
	void showVoiceLegend();
	static QCheckBox *checkBoxAt(QTableWidget *table, int row, int column);

	Settings *settings = nullptr;
	Account *account = nullptr;
	LocalServicePanel *localPanel = nullptr;
	QComboBox *sourceLangCombo = nullptr;
	QTableWidget *languageTable = nullptr;
	QLabel *voiceLegend = nullptr;
	QLabel *languageLimitLabel = nullptr;
	QComboBox *captionModeCombo = nullptr;
};
