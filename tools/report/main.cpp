// prodauto-report: what a line did on a production day, or within it a shift or a time range, from
// the station records in the plant database: the shift report as a PDF, or the figures as one JSON
// object on standard output.
//
//   prodauto-report --db CONN --line N|TODAS --date YYYY-MM-DD [--from HH:MM --to HH:MM] (--pdf FILE | --json)

#include "estatisticas/estatisticas.h"
#include "estatisticas/relatorio_turno.h"
#include "platform/database.h"
#include "platform/log.h"
#include "platform/processo.h"

#include "linha_comando.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QTextStream>

#include <libpq-fe.h>

#include <optional>

namespace {

QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

// "HH:MM"; "24:00" is the day's end (an invalid time: FiltroDoDia's default end).
std::optional<QTime> hora(const QString &texto, bool fim)
{
    // 24:00 is accepted only as an end. With fim false, fromString rejects it, so --from 24:00 is
    // a usage error.
    if (fim && texto == QLatin1String("24:00"))
        return QTime();
    const QTime t = QTime::fromString(texto, QStringLiteral("HH:mm"));
    if (!t.isValid())
        return std::nullopt;
    return t;
}

// A connection that gives up on an unreachable server and on a statement that never ends: a report
// run from a script must not hang it. Settings in the caller's string come after ours and win.
PGconn *conecta(const QString &conninfo)
{
    // dsn must outlive PQconnectdbParams, because valores points into it. The limits are 10 s to
    // connect and 120000 ms, two minutes, for each statement.
    const QByteArray dsn = conninfo.toUtf8();
    const char *chaves[] = {"connect_timeout", "options", "application_name", "dbname", nullptr};
    const char *valores[] = {"10", "-c statement_timeout=120000", "prodauto-report", dsn.constData(), nullptr};
    // With expand_dbname set to 1, a dbname value holding a full connection string is expanded.
    // libpq returns a PGconn even on failure, so the caller checks PQstatus and must still
    // PQfinish.
    return PQconnectdbParams(chaves, valores, 1);
}

// Fixed decimals, for example numero(12.5, 3) gives "12.500".
QString numero(double v, int casas) { return QString::number(v, 'f', casas); }

// The console summary printed only after the PDF was written.
void resumo(const Estatisticas &e, const QString &linha)
{
    const TotaisEstatisticas &t = e.totais;
    out() << linha << ", " << DescricaoPeriodo(e.filtro) << Qt::endl;
    QStringList codigos;
    // Each rejection reason becomes "code boxes". Codes 3 with 12 boxes and 7 with 1 box give " (3
    // 12, 7 1)"; with none, nothing is added.
    for (const RejeicaoCodigo &r : e.rejeicoes)
        codigos << QStringLiteral("%1 %2").arg(r.codigo).arg(r.caixas);
    out() << "boxes ok " << t.caixasBoas << ", rejected " << t.caixasRejeitadas
          << (codigos.isEmpty() ? QString() : QStringLiteral(" (") + codigos.join(QStringLiteral(", ")) + u')')
          << ", net kg " << numero(t.kgLiquido, 3) << Qt::endl;
    // Only entries with an invalid time are counted; entries with a valid time are skipped. Each
    // counted entry adds to lotes, which the line prints as products, and adds to reprovados when
    // not approved.
    int lotes = 0, reprovados = 0;
    for (const VerificacaoLegal &l : e.legal)
        if (!l.hora.isValid()) {
            ++lotes;
            reprovados += l.aprovado() ? 0 : 1;
        }
    // The standard-weight and legal-check line appears only when some box had a standard weight.
    if (t.caixasPesoPadrao > 0)
        out() << "standard weight: " << t.caixasPesoPadrao << " boxes, give-away " << numero(t.giveawayKg, 3) << " kg ("
              << numero(t.giveawayPercentual, 2) << " %), " << t.abaixoNominal << " below nominal; legal check: "
              << lotes << " product(s), " << reprovados << " failed" << Qt::endl;
    // One warning for each product whose toleranciaAcimaTne flag is set.
    for (const EstatisticaProduto &p : e.porProduto)
        if (p.toleranciaAcimaTne)
            out() << "warning: product " << p.codigo << " accepts " << numero(p.toleranciaMinima, 3)
                  << " kg below its nominal " << numero(p.nominalConfigurado, 3) << " kg, more than its TNE of "
                  << numero(p.tneConfigurado, 3) << " kg" << Qt::endl;
}

} // namespace

int main(int argc, char **argv)
{
    pa::preparaProcesso();
    QCoreApplication::setApplicationName(QStringLiteral("prodauto-report"));

    QCommandLineParser cl;
    cl.setApplicationDescription(QStringLiteral(
        "What a production line did on a day, or within it from --from to --to (a range that ends before it "
        "starts runs past midnight), from the station records: the shift report as a PDF (--pdf), or the "
        "figures as one JSON object on standard output (--json)."));
    cl.addOption(opcaoAjuda());
    const QCommandLineOption oDb(QStringLiteral("db"), QStringLiteral("libpq connection string"), QStringLiteral("CONN"));
    const QCommandLineOption oLine(QStringLiteral("line"), QStringLiteral("production line id, or TODAS for every line"),
                                   QStringLiteral("N|TODAS"));
    const QCommandLineOption oDate(QStringLiteral("date"), QStringLiteral("production day"), QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption oFrom(QStringLiteral("from"), QStringLiteral("start of the range (default 00:00)"),
                                   QStringLiteral("HH:MM"));
    const QCommandLineOption oTo(QStringLiteral("to"), QStringLiteral("end of the range, not included (default 24:00)"),
                                 QStringLiteral("HH:MM"));
    const QCommandLineOption oPdf(QStringLiteral("pdf"), QStringLiteral("write the shift report to this PDF"),
                                  QStringLiteral("FILE"));
    const QCommandLineOption oJson(QStringLiteral("json"), QStringLiteral("print the figures as JSON"));
    cl.addOptions({oDb, oLine, oDate, oFrom, oTo, oPdf, oJson});
    // When this yields a value, main returns it at once, before any GUI application exists.
    if (const std::optional<int> fim = respondeLinhaDeComando(cl, argc, argv))
        return *fim;

    // The PDF's fonts need a GUI application; no window is ever shown.
    const DesenhoSemTela semTela;
    QGuiApplication app(argc, argv);

    auto uso = [&](const QString &msg) { return erroDeUso(cl, msg); };
    if (!cl.positionalArguments().isEmpty())
        return uso(QStringLiteral("unexpected argument %1").arg(cl.positionalArguments().first()));
    // Equal states cover both given and neither given; exactly one output mode is required.
    if (cl.isSet(oPdf) == cl.isSet(oJson))
        return uso(QStringLiteral("give either --pdf FILE or --json"));
    if (!cl.isSet(oLine) || !cl.isSet(oDate))
        return uso(QStringLiteral("--line and --date are required"));
    qint64 linha = 0;
    const QString textoLinha = cl.value(oLine).trimmed();
    // TODAS, in any case, leaves linha at 0 for every line. Otherwise it must be a positive
    // integer, so "0", "-3" and "L1" are refused.
    if (textoLinha.compare(QLatin1String("TODAS"), Qt::CaseInsensitive) != 0) {
        bool ok = false;
        linha = textoLinha.toLongLong(&ok);
        if (!ok || linha <= 0)
            return uso(QStringLiteral("--line wants a line id or TODAS, not \"%1\"").arg(textoLinha));
    }
    const QDate dia = QDate::fromString(cl.value(oDate), QStringLiteral("yyyy-MM-dd"));
    if (!dia.isValid())
        return uso(QStringLiteral("--date wants YYYY-MM-DD, not \"%1\"").arg(cl.value(oDate)));
    // An invalid QTime is the default for both bounds and means the day's start and end. The
    // assignment inside each condition keeps hora's result, or nullopt, which stops with a usage
    // error.
    std::optional<QTime> de = QTime(), ate = QTime();
    if (cl.isSet(oFrom) && !(de = hora(cl.value(oFrom), false)))
        return uso(QStringLiteral("--from wants HH:MM, not \"%1\"").arg(cl.value(oFrom)));
    if (cl.isSet(oTo) && !(ate = hora(cl.value(oTo), true)))
        return uso(QStringLiteral("--to wants HH:MM, not \"%1\"").arg(cl.value(oTo)));
    const FiltroEstatisticas filtro = FiltroDoDia(linha, dia, *de, *ate);

    // A failed connection is finished too, since PQconnectdbParams allocated it.
    PGconn *conn = conecta(cl.value(oDb));
    if (PQstatus(conn) != CONNECTION_OK) {
        err() << "prodauto-report: cannot connect: " << QString::fromUtf8(PQerrorMessage(conn)).trimmed() << Qt::endl;
        PQfinish(conn);
        return 1;
    }
    int rc = 0;
    {
        // A command-line report says what went wrong, not what the station's layers do on their way.
        if (qEnvironmentVariableIsEmpty("PRODAUTO_LOG_LEVEL"))
            pa::log::setThreshold(pa::log::Level::Warning);
        // db uses conn while attached. It is detached below, before PQfinish frees the connection.
        pa::Database db(QStringLiteral("Data_Base"));
        db.attach(conn);
        try {
            if (cl.isSet(oJson)) {
                const Estatisticas e = CalculaEstatisticas(filtro);
                // The JSON ends without Qt::endl, so the explicit flush pushes the buffered text
                // out here.
                out() << QString::fromUtf8(QJsonDocument(EstatisticasJson(e)).toJson(QJsonDocument::Indented));
                out().flush();
            } else {
                TRelatorioTurno relatorio = RelatorioTurno(filtro);
                QString erro;
                const QString arquivo = cl.value(oPdf);
                // On a failed write, erro holds the reason, and no summary is printed.
                if (GravaRelatorioTurnoPdf(relatorio, arquivo, &erro)) {
                    resumo(relatorio.estatisticas(), DescricaoLinha(linha));
                    out() << "shift report: " << arquivo << Qt::endl;
                } else {
                    err() << "prodauto-report: cannot write " << arquivo << ": " << erro << Qt::endl;
                    rc = 1;
                }
            }
        } catch (const pa::DbError &e) {
            err() << "prodauto-report: " << e.message() << Qt::endl;
            rc = 1;
        } catch (const std::exception &e) {
            err() << "prodauto-report: " << e.what() << Qt::endl;
            rc = 1;
        }
        // Reached on every path, since all exceptions are caught above.
        db.detach();
    }
    PQfinish(conn);
    // 0 on success, 1 on a connection, database or file failure. Usage errors returned earlier
    // through erroDeUso.
    return rc;
}
