#pragma once
// A station's network label printer (prodauto-sim-printer, raw TCP): it keeps the labels in a file and
// says "label N: BYTES bytes" as each one is taken. The day stamps each label with the time it read that
// line; afterwards the file is cut into the labels by their sizes, and each box label gives the number
// of its box ("Cx NUMBER" on the plant's box label, "CARTON NUMBER" on the export one). Error labels
// name no box number and are left out.

#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QString>

#include <memory>
#include <vector>

class Impressora {
public:
    struct Etiqueta {
        QString numeroCaixa;
        qint64 chegouUs = 0; // since the run's start
    };

    // Starts the printer from `bin`, its labels kept in `arquivo`; false (reason on standard error)
    // when it does not start.
    bool inicia(const QString &bin, const QString &arquivo, const QElapsedTimer &relogio);
    // The station's printer destination.
    QString destino() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_porta); }
    // A command on the printer's standard input ("stall MS", …).
    void comando(const QByteArray &linha) { m_processo->write(linha + '\n'); }
    void encerra();
    // The box labels taken, in the order they came.
    QList<Etiqueta> etiquetas() const;

private:
    void le();

    std::unique_ptr<QProcess> m_processo;
    const QElapsedTimer *m_relogio = nullptr;
    QString m_arquivo;
    quint16 m_porta = 0;
    QByteArray m_linha;
    std::vector<std::pair<qint64, qint64>> m_chegadas; // time, bytes
};
