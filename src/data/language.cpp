/*
 * Keeps the active interface language, mapping numbers outside 1 to 3 to 1 and emitting
 * languageChanged only on a real change; languageFromParameter returns any whole number and leaves
 * the range to setActiveLanguage.
 */
#include "data/language.h"

void TsiLangDispatcher::setActiveLanguage(int language)
{
    if (language < 1 || language > 3)
        language = 1;
    if (language == m_language)
        return;
    m_language = language;
    emit languageChanged(language);
}

QString TsiLangDispatcher::languageName(int language)
{
    switch (language) {
    case 2: return QStringLiteral("Spanish");
    case 3: return QStringLiteral("English");
    default: return QStringLiteral("Portuguese");
    }
}

int languageFromParameter(const QString &text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? n : 1;
}
