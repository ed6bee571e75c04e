#pragma once
// The plant's shifts (korva_pcp.turno: a start and an end time of day per company; a shift whose end
// is not after its start runs past midnight) and the time range each covers on a production day.

#include <QDateTime>
#include <QString>
#include <QTime>

#include <optional>
#include <vector>

struct Turno {
    int id = 0;
    QString descricao;
    QTime inicio, fim;

    // The range the shift of day `dia` covers: from `inicio` on that day to `fim`, the next day when
    // the shift runs past midnight (and a whole day when both are the same time).
    std::pair<QDateTime, QDateTime> intervalo(const QDate &dia) const;
};

// The shift under way at `agora`, with the day it started on (a night shift started the day before).
struct TurnoEmCurso {
    Turno turno;
    QDate dia;
};
std::optional<TurnoEmCurso> TurnoEm(const std::vector<Turno> &turnos, const QDateTime &agora);

// The shifts of the line's company (every line: `codigoEmpresa`'s), in their order. Database errors raise.
std::vector<Turno> TurnosDaLinha(qint64 linha, qint64 codigoEmpresa,
                                 const QString &databaseName = QStringLiteral("Data_Base"));
