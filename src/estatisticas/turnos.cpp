/*
 * Reads a company's shifts from the database and works out which shift covers a given moment.
 * TurnosDaLinha loads the shifts ordered by start time, Turno::intervalo turns a shift and a day
 * into a concrete range, and TurnoEm tries each shift's range on the moment's day and on the day
 * before, so a night shift begun yesterday is still found.
 */
#include "estatisticas/turnos.h"

#include "platform/database.h"

namespace {

// The company is the line's when a line row matches; otherwise coalesce falls back to
// :codigo_empresa. Shifts lacking either time are left out, and equal start times are ordered by
// id.
const QString kSqlTurnos = QStringLiteral(R"SQL(select t.id_turno, t.descricao,
       to_char(t.hora_inicio, 'HH24:MI:SS') inicio, to_char(t.hora_fim, 'HH24:MI:SS') fim
  from korva_pcp.turno t
 where t.codigo_empresa = coalesce((select l.codigo_empresa
                                      from korva_pcp.linha_producao l
                                     where l.id_linha_producao = :id_linha_producao), :codigo_empresa)
   and t.hora_inicio is not null
   and t.hora_fim is not null
 order by t.hora_inicio, t.id_turno)SQL");

} // namespace

std::pair<QDateTime, QDateTime> Turno::intervalo(const QDate &dia) const
{
    const QDateTime de(dia, inicio);
    QDateTime ate(dia, fim);
    // Example: 22:00 to 06:00 on 15/12 gives 15/12 22:00 to 16/12 06:00; equal times give a full
    // 24 hours.
    if (ate <= de)
        ate = ate.addDays(1);
    return {de, ate};
}

std::optional<TurnoEmCurso> TurnoEm(const std::vector<Turno> &turnos, const QDateTime &agora)
{
    // At 02:00 on 16/12, the 22:00–06:00 shift is found on the second pass with dia 15/12.
    for (const QDate &dia : {agora.date(), agora.date().addDays(-1)})
        for (const Turno &t : turnos) {
            const auto [de, ate] = t.intervalo(dia);
            // The range is half-open, so at 14:00 a shift ending then is skipped and one starting
            // then matches.
            if (de <= agora && agora < ate)
                return TurnoEmCurso{t, dia};
        }
    return std::nullopt;
}

std::vector<Turno> TurnosDaLinha(qint64 linha, qint64 codigoEmpresa, const QString &databaseName)
{
    pa::Query q(databaseName);
    q.setSql(kSqlTurnos);
    q.param(QStringLiteral("id_linha_producao")).setInt(linha);
    q.param(QStringLiteral("codigo_empresa")).setInt(codigoEmpresa);
    q.open();
    std::vector<Turno> turnos;
    for (bool ha = q.first(); ha && !q.eof(); ha = q.next()) {
        Turno t;
        t.id = int(q.field(QStringLiteral("id_turno")).asInteger());
        t.descricao = q.field(QStringLiteral("descricao")).asString();
        // The query formats times as 24-hour text; text that fails to parse leaves an invalid
        // QTime.
        t.inicio = QTime::fromString(q.field(QStringLiteral("inicio")).asString(), QStringLiteral("HH:mm:ss"));
        t.fim = QTime::fromString(q.field(QStringLiteral("fim")).asString(), QStringLiteral("HH:mm:ss"));
        turnos.push_back(t);
    }
    return turnos;
}
