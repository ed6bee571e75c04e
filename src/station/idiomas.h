#pragma once
// The station's captions in Spanish and English. Portuguese is the source text; the translator holds
// the two other languages in code and the active language (1, 2, 3) picks the table.

#include <QTranslator>

class TTradutorEstacao : public QTranslator {
    Q_OBJECT
public:
    explicit TTradutorEstacao(QObject *parent = nullptr) : QTranslator(parent) {}
    void setIdioma(int idioma) { m_idioma = idioma; }
    int idioma() const { return m_idioma; }
    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }

    // The text in a language, the source text when the table has none.
    static QString traduz(int idioma, const QString &fonte);

private:
    int m_idioma = 1;
};

// Makes a language (1 Portuguese, 2 Spanish, 3 English) the application's: installs or removes the
// station's translator, which sends every window a language-change event.
void aplicaIdioma(int idioma);
// Removes the translator (the plug-in is being unloaded).
void removeIdioma();
