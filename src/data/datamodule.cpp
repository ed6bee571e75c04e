/*
 * Holds the plug-in's shared connection object and the grid platform's translated texts. The
 * constructor loads the deployment config, puts the database limits in force, gives the connection
 * its starting parameter list, and hooks Database1AfterConnect so every connect sets the role, NLS
 * parameters and company. It then loads the translation file beside the executable.
 * adoptHostConnection later swaps in the host's connection, replaces the parameters with the
 * session rows the host saved (consuming them) and selects the language from them.
 */
#include "data/datamodule.h"

#include "platform/format.h"
#include "platform/pastas.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

TDataModule_Library *DataModule_Library = nullptr;

bool TcxLocalizer::loadFromFile(const QString &path, int languageIndex)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // Sections are read by hand: their order is the language order, which QSettings does not keep.
    QStringList sections;
    QList<QHash<QString, QString>> texts;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            sections << line.mid(1, line.size() - 2);
            texts.append(QHash<QString, QString>());
        } else if (!texts.isEmpty()) {
            const int eq = int(line.indexOf(u'='));
            if (eq > 0)
                texts.last().insert(line.left(eq).trimmed(), line.mid(eq + 1));
        }
    }
    if (sections.isEmpty())
        return false;
    // The index is clamped into the sections read: asking for 1 in a one-section file takes
    // section 0, and asking for 5 of 3 takes section 2.
    const int i = std::clamp(languageIndex, 0, int(sections.size()) - 1);
    m_language = sections[i];
    m_texts = texts[i];
    m_active = true;
    return true;
}

TDataModule_Library::TDataModule_Library(QObject *parent) : QObject(parent)
{
    const LibraryConfig config = LibraryConfig::load();
    // Called before setParams and before any connect, so even the after-connect statements run
    // under those limits.
    databaseSettings(); // the database limits are in force before the first statement
    Database1.setParams(designTimeParams(config));
    // Runs on every connect of Database1, reconnections included.
    Database1.afterConnect = [this](pa::Database &db) { Database1AfterConnect(db); };
    DataModuleCreate();
}

TDataModule_Library::~TDataModule_Library()
{
    // An adopted host connection is only forgotten, never closed.
    Database1.close();
}

QStringList TDataModule_Library::designTimeParams(const LibraryConfig &config)
{
    return {
        QStringLiteral("SERVER NAME=") + config.serverName,
        QStringLiteral("USER NAME=") + config.userName,
        QStringLiteral("NET PROTOCOL=TNS"),
        QStringLiteral("OPEN MODE=READ/WRITE"),
        QStringLiteral("SCHEMA CACHE SIZE=8"),
        QStringLiteral("LANGDRIVER=BLLT1PT0"),
        QStringLiteral("SQLQRYMODE=SERVER"),
        QStringLiteral("SQLPASSTHRU MODE=SHARED AUTOCOMMIT"),
        QStringLiteral("SCHEMA CACHE TIME=-1"),
        QStringLiteral("MAX ROWS=-1"),
        QStringLiteral("BATCH COUNT=200"),
        QStringLiteral("ENABLE SCHEMA CACHE=FALSE"),
        QStringLiteral("SCHEMA CACHE DIR="),
        QStringLiteral("ENABLE BCD=FALSE"),
        QStringLiteral("ENABLE INTEGERS=FALSE"),
        QStringLiteral("LIST SYNONYMS=NONE"),
        QStringLiteral("ROWSET SIZE=20"),
        QStringLiteral("BLOBS TO CACHE=6144"),
        QStringLiteral("BLOB SIZE=8192"),
        QStringLiteral("DEFAULT COMPANY=1"),
        QStringLiteral("PASSWORD=") + config.password,
        QStringLiteral("DATABASE NAME=") + config.databaseName,
    };
}

void TDataModule_Library::adoptHostConnection(PGconn *hostConnection)
{
    Database1.closeDatasets();
    Database1.close();
    // Attached first only so CarregaParametrosSessao can query the host's session rows over it.
    Database1.attach(hostConnection);
    // On failure the connection stays attached with the previous parameter list.
    const QString saved = CarregaParametrosSessao();
    Database1.detach();
    // Blank lines are skipped; if the host saved no rows this leaves an empty parameter list.
    Database1.setParams(saved.split(u'\n', Qt::SkipEmptyParts));
    Database1.attach(hostConnection);
    // The language comes from the LANGUAGE row of the saved parameters.
    siLangDispatcher_Main.setActiveLanguage(languageFromParameter(Database1.param(QStringLiteral("LANGUAGE"))));
}

QString TDataModule_Library::CarregaParametrosSessao()
{
    QStringList lines;
    pa::Query q(&Database1);
    // Names carry the "*BDE*" prefix: a row "*BDE*LANGUAGE" with c_value "X" becomes the line
    // "LANGUAGE=X"; n_value gives their saved order.
    q.setSql(QStringLiteral("select * from korva.korva_session where name like '*BDE*%' order by n_value"));
    q.open();
    for (q.first(); !q.eof(); q.next())
        lines << q.field(QStringLiteral("name")).asString().remove(QStringLiteral("*BDE*")) + u'=' +
                     q.field(QStringLiteral("c_value")).asString();
    q.close();
    // The rows are consumed: a second call finds none and returns an empty string.
    q.setSql(QStringLiteral("delete from korva.korva_session where name like '*BDE*%'"));
    q.execSql();
    return lines.join(u'\n');
}

void TDataModule_Library::Database1AfterConnect(pa::Database &db)
{
    // The privileges come from membership in the role; PostgreSQL has no role passwords, so the only
    // secret is the login password of the deployment settings.
    const QString role = LibraryConfig::load().role.trimmed();
    pa::Query q(&db);
    if (!role.isEmpty()) {
        // The false argument makes the role last for the whole session, not just the current
        // transaction; an empty role skips this and keeps the login's own privileges.
        q.setSql(QStringLiteral("select set_config('role', :role, false)"));
        q.param(QStringLiteral("role")).setText(role);
        q.execSql();
    }
    q.setSql(QStringLiteral("select korva.set_nls_parameters()"));
    q.execSql();
    bool ok = false;
    // The default list sets DEFAULT COMPANY=1, but an adopted list may lack it or hold text that
    // does not parse, which falls back to 1 too.
    double company = pa::textToFloat(db.param(QStringLiteral("DEFAULT COMPANY")), &ok);
    if (!ok)
        company = 1;
    q.setSql(QStringLiteral("select pkg_korva.set_empresa(:empresa)"));
    q.param(QStringLiteral("empresa")).setDouble(company);
    q.execSql();
}

void TDataModule_Library::SetEmpresa(double codigo_empresa)
{
    pa::Query q(&Database1);
    q.setSql(QStringLiteral("select pkg_korva.set_empresa(:empresa)"));
    q.param(QStringLiteral("empresa")).setDouble(codigo_empresa);
    q.execSql();
    // A reconnection after a lost connection gives the session this company again.
    Database1.rememberSession();
}

void TDataModule_Library::DataModuleCreate()
{
    const QString path = QDir(pa::pastaDoExecutavel()).filePath(QStringLiteral("traducaodevexpress.ini"));
    if (!QFileInfo::exists(path))
        return;
    // Index 1 asks for the second language section, clamped to the first when the file has only
    // one; a missing file leaves the localizer inactive.
    cxLocalizer.loadFromFile(path, 1);
}
