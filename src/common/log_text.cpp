// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/log_text.h"

namespace LogText {

QByteArray printable(const QString &text)
{
	QString out;
	out.reserve(text.size());
	for (const QChar c : text) {
		const char16_t unit = c.unicode();
		// A backslash is doubled so that an escape written here cannot be mistaken for the same
		// characters in the text.
		if (unit == u'\\')
			out += QLatin1String("\\\\");
		else if (unit == u'\r')
			out += QLatin1String("\\r");
		else if (unit == u'\n')
			out += QLatin1String("\\n");
		else if (unit == u'\t')
			out += QLatin1String("\\t");
		else if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
			 c.category() == QChar::Separator_Paragraph)
			out += QStringLiteral("\\u%1").arg(unsigned(unit), 4, 16, QLatin1Char('0'));
		else
			out += c;
	}
	return out.toUtf8();
}

}
