/*
 * Runs one label-printer simulator as a child process and ties its printed labels to arrival
 * times. `inicia` starts it and reads its output until the "listening" line gives the port; after
 * that, `le` runs on each output chunk and records the time and byte size of every "label" line.
 * `encerra` asks the simulator to quit and collects its last lines. Only after that does
 * `etiquetas` slice the label file by those sizes, in order, and pull each box number out.
 */
#include "impressora.h"

#include <QFile>
#include <QRegularExpression>

#include <cstdio>

bool Impressora::inicia(const QString &bin, const QString &arquivo, const QElapsedTimer &relogio)
{
    m_relogio = &relogio;
    m_arquivo = arquivo;
    m_processo = std::make_unique<QProcess>();
    m_processo->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_processo->start(bin + QStringLiteral("/prodauto-sim-printer"),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--file"), arquivo});
    QByteArray linha;
    while (!linha.startsWith("listening") && (m_processo->canReadLine() || m_processo->waitForReadyRead(10000)))
        linha = m_processo->readLine();
    // The port follows the 10-character "listening " prefix; if no such line arrives, this parses
    // to 0 and start fails.
    m_porta = quint16(linha.mid(10).trimmed().toUInt());
    if (m_porta == 0) {
        std::fprintf(stderr, "prodauto-sim-printer did not start\n");
        return false;
    }
    QObject::connect(m_processo.get(), &QProcess::readyReadStandardOutput, m_processo.get(), [this] { le(); });
    return true;
}

void Impressora::le()
{
    // One timestamp per chunk read, so lines arriving together share it.
    const qint64 agora = m_relogio->nsecsElapsed() / 1000;
    m_linha += m_processo->readAllStandardOutput();
    qsizetype fim;
    while ((fim = m_linha.indexOf('\n')) >= 0) {
        const QByteArray l = m_linha.left(fim);
        // A trailing partial line stays in m_linha until the next read completes it.
        m_linha.remove(0, fim + 1);
        // "label N: BYTES bytes"
        if (!l.startsWith("label "))
            continue;
        const qsizetype dois = l.indexOf(": ");
        if (dois > 0)
            m_chegadas.emplace_back(agora, l.mid(dois + 2).split(' ').value(0).toLongLong());
    }
}

void Impressora::encerra()
{
    if (!m_processo || m_processo->state() == QProcess::NotRunning)
        return;
    m_processo->write("quit\n");
    if (!m_processo->waitForFinished(5000))
        m_processo->kill();
    // Collects lines still buffered once the process has ended.
    le();
}

QList<Impressora::Etiqueta> Impressora::etiquetas() const
{
    QFile f(m_arquivo);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray tudo = f.readAll();
    static const QRegularExpression numero(QStringLiteral("\\^FD(?:Cx|CARTON) (\\d+)\\^FS"));
    QList<Etiqueta> saida;
    qint64 inicio = 0;
    for (const auto &[chegou, bytes] : m_chegadas) {
        const QRegularExpressionMatch m = numero.match(QString::fromUtf8(tudo.mid(inicio, bytes)));
        // Advances past every label, matched or not, so later slices stay aligned: sizes 300, 120,
        // 310 give [0,300), [300,420), [420,730).
        inicio += bytes;
        if (m.hasMatch())
            saida << Etiqueta{m.captured(1), chegou};
    }
    return saida;
}
