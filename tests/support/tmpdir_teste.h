#pragma once
// TMPDIR pointed at a folder of the test while the object lives, so that what the station keeps under
// it (PORT.INI, label files) never touches the machine's.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

class TmpDirTeste {
public:
    TmpDirTeste() : m_antigo(qgetenv("TMPDIR")) { qputenv("TMPDIR", m_dir.path().toLocal8Bit()); }
    ~TmpDirTeste()
    {
        if (m_antigo.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_antigo);
    }
    TmpDirTeste(const TmpDirTeste &) = delete;
    TmpDirTeste &operator=(const TmpDirTeste &) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString &nome) const { return m_dir.filePath(nome); }

private:
    QTemporaryDir m_dir;
    QByteArray m_antigo;
};
