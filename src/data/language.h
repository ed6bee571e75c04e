#pragma once
// The interface language of the plug-in: 1 Portuguese (the source texts), 2 Spanish, 3 English.

#include <QObject>
#include <QString>

class TsiLangDispatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    int activeLanguage() const { return m_language; }
    // Out-of-range numbers fall back to Portuguese.
    void setActiveLanguage(int language);
    static QString languageName(int language);

signals:
    void languageChanged(int language);

private:
    int m_language = 1;
};

// The language number of a parameter text: missing or not a whole number gives 1.
int languageFromParameter(const QString &text);
