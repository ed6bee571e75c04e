#pragma once
// The shared data module: the one connection "Data_Base" every statement of the plug-in runs on,
// normally adopted from the host, and the interface language.

#include "data/config.h"
#include "data/language.h"
#include "platform/database.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <memory>

// The grid platform's own texts (column menus, "no data" and the like) from the host's
// translation file, in the language the file lists second.
class TcxLocalizer {
public:
    bool active() const { return m_active; }
    // Loads an INI file whose sections are languages in file order; returns false when unreadable.
    bool loadFromFile(const QString &path, int languageIndex);
    QString language() const { return m_language; }
    QString text(const QString &key, const QString &fallback) const { return m_texts.value(key, fallback); }
    int count() const { return int(m_texts.size()); }

private:
    bool m_active = false;
    QString m_language;
    QHash<QString, QString> m_texts;
};

class TDataModule_Library : public QObject {
    Q_OBJECT
public:
    explicit TDataModule_Library(QObject *parent = nullptr);
    ~TDataModule_Library() override;

    TsiLangDispatcher siLangDispatcher_Main;
    pa::Database Database1{QStringLiteral("Data_Base")};
    TcxLocalizer cxLocalizer;

    // The parameters a connection of our own starts from (the host replaces them on adoption).
    static QStringList designTimeParams(const LibraryConfig &config);

    // Takes over the host's open connection and its saved session parameters, then selects the
    // language. The host keeps ownership of the connection.
    void adoptHostConnection(PGconn *hostConnection);

    // The saved session parameters as "name=value" lines in their saved order; the rows are deleted.
    QString CarregaParametrosSessao();
    void Database1AfterConnect(pa::Database &db);
    void SetEmpresa(double codigo_empresa);
    void DataModuleCreate();
};

extern TDataModule_Library *DataModule_Library;
