// The production cycle driven as a 'Torfresma' controller drives it: box texts over TCP to the real
// reading thread, answers read back, records checked in the real database (demo plant of db/03).

#include "support/ciclo.h"

#include "platform/abort.h"
#include "platform/cp1252.h"
#include "production/erros.h"

#include <gtest/gtest.h>

namespace {

const QString kOK = QStringLiteral("200: Transação OK");

QString erro(const QString &e) { return QStringLiteral("400: ") + e; }

// The replies to a box until they reach `tamanho` characters: a box's two replies may arrive in one
// read or in two.
QString respostas(ControladorTorfresma &c, qsizetype tamanho)
{
    QString r;
    while (r.size() < tamanho) {
        const QString parte = c.resposta();
        if (parte.isEmpty())
            break;
        r += parte;
    }
    return r;
}

} // namespace

TEST(CicloCaixa, AnAcceptedBoxRecordsItsBoxEntryAndItsStationRecord)
{
    EstacaoTeste e;
    REQUIRE_DB(e.tdb);
    e.start();
    ControladorTorfresma c(e.porta());
    ASSERT_TRUE(c.conectado());
    // Product code with leading zeros, 12 pieces, 20.450 kg gross; tare = box 0.800 + 12 x 0.010.
    const QString texto = caixa(QStringLiteral("000001001"), QStringLiteral("1000000001"), QStringLiteral("12"),
                                QStringLiteral("20450"));
    const QByteArray bytes = [&] { c.envia(texto); return c.respostaBytes(); }();
    EXPECT_EQ(bytes, QByteArray("200: Transa\xe7\xe3o OK")); // Windows-1252, no terminator

    const QString le = e.registro(QStringLiteral("id_lote_entrada"), QStringLiteral("id_pre_etiqueta = 1000000001"));
    ASSERT_FALSE(le.isEmpty());
    auto col = [&](const char *c) {
        return e.scalar(QStringLiteral("select %1 from korva_pcp.lote_entrada where id_lote_entrada = %2").arg(QLatin1String(c), le));
    };
    EXPECT_EQ(col("peso"), QStringLiteral("19.53"));
    EXPECT_EQ(col("tara_total"), QStringLiteral("0.92"));
    EXPECT_EQ(col("tara_caixa"), QStringLiteral("0.8"));
    EXPECT_EQ(col("quantidade"), QStringLiteral("12"));
    EXPECT_EQ(col("sequencial_produto"), QStringLiteral("101"));
    EXPECT_EQ(col("id_tabela_pcp"), QStringLiteral("1002"));   // programmed today, priority 1
    EXPECT_EQ(col("id_item_tabela_pcp"), QStringLiteral("3"));
    EXPECT_EQ(col("id_linha_producao"), QStringLiteral("1"));
    EXPECT_EQ(col("producao"), QStringLiteral("1"));
    EXPECT_EQ(col("tipo_embalagem"), QStringLiteral("1"));
    EXPECT_EQ(col("peso_padrao_real"), QString());
    EXPECT_EQ(col("data_producao"), e.scalar(QStringLiteral("select current_date::timestamp(0)")));
    EXPECT_EQ(col("data_validade"), e.scalar(QStringLiteral("select (current_date + 60)::timestamp(0)")));
    EXPECT_EQ(col("especie_movimento"),
              e.scalar(QStringLiteral("select t.codigo_especie from korva_mat.tipo_movimentacao t "
                                      "join korva_pcp.parametros p on p.producao = t.codigo_tipo_movimentacao "
                                      "where p.codigo_empresa = 1")));
    EXPECT_EQ(col("codigo_almoxarifado"),
              e.scalar(QStringLiteral("select coalesce((select lpp.codigo_almoxarifado from korva_pcp.linha_producao_processo lpp "
                                      "where lpp.id_linha_producao = 1 and lpp.pesagem_saida = 'M' and lpp.codigo_almoxarifado > 0 "
                                      "order by lpp.sequencia limit 1), l.codigo_almoxarifado_producao, 10) "
                                      "from korva_pcp.linha_producao l where l.id_linha_producao = 1")));
    EXPECT_EQ(col("origem"), QStringLiteral("P"));
    EXPECT_EQ(col("nome_terminal"), QStringLiteral("PRODAUTO-HEADLESS"));
    EXPECT_EQ(col("codigo_sif"), QStringLiteral("1234"));
    EXPECT_FALSE(col("numero_caixa").isEmpty());

    auto reg = [&](const char *c) { return e.registro(QLatin1String(c), QStringLiteral("id_pre_etiqueta = 1000000001")); };
    EXPECT_EQ(reg("mensagem_erro"), QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(reg("id_tabela_pcp"), QStringLiteral("1002"));
    EXPECT_EQ(reg("id_linha_producao"), QStringLiteral("1"));
    EXPECT_EQ(reg("string_plc"), texto);
    EXPECT_EQ(reg("data_producao"), col("data_producao"));
    EXPECT_EQ(reg("origem_automatica"), QStringLiteral("1"));

    // The pre-label is now used: the same box again (a new text) is refused before the pre-label is read.
    const QString denovo = caixa(QStringLiteral("1001"), QStringLiteral("1000000001"), QStringLiteral("12"), QStringLiteral("20451"));
    EXPECT_EQ(c.enviaEspera(denovo), erro(erros::ERROR_0005));
    e.para();
    EXPECT_TRUE(e.estacao->log().contains(QStringLiteral("Valida se existe a pré etiqueta e adiquire a linha de produção")));
    EXPECT_EQ(e.estacao->log().count(QStringLiteral("Valida se existe a pré etiqueta e adiquire a linha de produção")), 1);
}

// Each rejection answers "400: " + its catalogue text and leaves its station record.
TEST(CicloCaixa, EachRejectionAnswersItsCatalogueTextAndIsRecorded)
{
    EstacaoTeste e(QStringLiteral("update korva_ven.produto set codigo_material = 501 where sequencial_produto = 106;"
                                  "insert into korva_pcp.pre_etiqueta (id_pre_etiqueta, id_linha_producao) values (1000000996, 1)"));
    REQUIRE_DB(e.tdb);
    e.start();
    ControladorTorfresma c(e.porta());
    ASSERT_TRUE(c.conectado());
    struct Caso {
        QString texto, erro, preEtiquetaGravada;
    };
    const QString p = QStringLiteral("1001");
    const Caso casos[] = {
        {caixa(p, QStringLiteral("0000000000"), QStringLiteral("12"), QStringLiteral("20000")), erros::ERROR_0001, QStringLiteral("0")},
        {caixa(QStringLiteral("0"), QStringLiteral("1000000003"), QStringLiteral("12"), QStringLiteral("20000")), erros::ERROR_0001, QString()},
        {caixa(p, QStringLiteral("1000000999"), QStringLiteral("12"), QStringLiteral("20000")), erros::ERROR_0005, QStringLiteral("1000000999")},
        {caixa(p, QStringLiteral("1999999999"), QStringLiteral("12"), QStringLiteral("20000")), erros::ERROR_0004, QString()},
        {caixa(p, QStringLiteral("5000000001"), QStringLiteral("12"), QStringLiteral("20000")), erros::ERROR_0014, QStringLiteral("5000000001")},
        {caixa(p, QStringLiteral("1000000998"), QStringLiteral("12"), QStringLiteral("20000")), erros::ERROR_0018, QStringLiteral("1000000998")},
        {caixa(p, QStringLiteral("1000000005"), QStringLiteral("12"), QStringLiteral("0")), erros::ERROR_0002, QStringLiteral("1000000005")},
        {caixa(p, QStringLiteral("1000000007"), QStringLiteral("00"), QStringLiteral("20000")), erros::ERROR_0011, QStringLiteral("1000000007")},
        {caixa(p, QStringLiteral("1000000009"), QStringLiteral("31"), QStringLiteral("20000")), erros::ERROR_0012, QStringLiteral("1000000009")},
        // net = gross - 0.92: 13.999 and 34.001 fall outside 14..34 (20 x 0.7, 20 x 1.7)
        {caixa(p, QStringLiteral("1000000011"), QStringLiteral("12"), QStringLiteral("14919")), erros::ERROR_0008, QStringLiteral("1000000011")},
        {caixa(p, QStringLiteral("1000000013"), QStringLiteral("12"), QStringLiteral("34921")), erros::ERROR_0009, QStringLiteral("1000000013")},
        {caixa(QStringLiteral("1006"), QStringLiteral("1000000996"), QStringLiteral("12"), QStringLiteral("20000")), erros::ERROR_0006, QStringLiteral("1000000996")},
        {QStringLiteral("erro2"), erros::ERROR_0025, QString()},
        {QStringLiteral("xx ERRO10 balanca"), erros::ERROR_0026, QString()},
        {QStringLiteral("Erro11"), erros::ERROR_0027, QString()},
        {QStringLiteral("ERRO1"), erros::ERROR_0024, QString()},
        // a marker repeated is answered again, though as a reading it equals the previous one
        {QStringLiteral("ERRO1"), erros::ERROR_0024, QString()},
    };
    int n = 0;
    for (const Caso &k : casos) {
        SCOPED_TRACE(k.texto.toStdString());
        EXPECT_EQ(c.enviaEspera(k.texto), erro(k.erro));
        ++n;
        const QString ultimo = QStringLiteral("id_producao_automatica = (select max(id_producao_automatica) from korva_pcp.producao_automatica)");
        EXPECT_EQ(e.registro(QStringLiteral("mensagem_erro"), ultimo), k.erro);
        EXPECT_EQ(e.registro(QStringLiteral("id_pre_etiqueta"), ultimo), k.preEtiquetaGravada);
        EXPECT_EQ(e.registro(QStringLiteral("id_lote_entrada"), ultimo), QString());
        // (a marker repeated gives no reading; its record keeps the text received)
        EXPECT_EQ(e.registro(QStringLiteral("string_plc"), ultimo), k.texto);
    }
    EXPECT_EQ(e.scalar(QStringLiteral("select count(1) from korva_pcp.lote_entrada where id_linha_producao = 1 "
                                      "and data_criacao >= current_date and id_lote_entrada > 100")),
              QStringLiteral("0"));
    // the inactive line's record names no line (the pre-label's line was read, the record keeps it)
    EXPECT_EQ(e.registro(QStringLiteral("id_linha_producao"), QStringLiteral("id_pre_etiqueta = 1999999999")), QString());
}

// Piece control against the raw material that entered the order: order 1002 took in three heads and
// its item 3 makes 5 pieces of each, so 15 pieces of product 1001 may be boxed. The domestic
// destination (the item has no sales order) asks for the control; the line can switch it off.
TEST(CicloCaixa, PieceControlFollowsTheRawMaterialTheOrderTookIn)
{
    EstacaoTeste e(QStringLiteral("update korva_pec.destino_abate set utiliza_controle_peca = 1 where id_destino_abate = 1;"
                                  "update korva_pcp.item_tabela_pcp set fator_rastreabilidade_desossa = 5"
                                  " where id_item_tabela_pcp = 3;"
                                  "delete from korva_pcp.lote_entrada where id_tabela_pcp = 1002;"));
    REQUIRE_DB(e.tdb);
    e.start();
    ControladorTorfresma c(e.porta());
    ASSERT_TRUE(c.conectado());
    struct Caso {
        const char *preparo;
        const char *preEtiqueta, *pecas;
        QString resposta;
    } casos[] = {
        {"", "1000000101", "12", kOK},
        {"", "1000000103", "04", erro(erros::ERROR_0017)}, // 3 left
        {"", "1000000105", "03", kOK},
        {"update korva_pcp.linha_producao set desativar_controle_pc_produz = 1 where id_linha_producao = 1",
         "1000000107", "12", kOK},
    };
    for (const Caso &k : casos) {
        SCOPED_TRACE(k.preEtiqueta);
        if (*k.preparo)
            e.exec(QLatin1String(k.preparo));
        EXPECT_EQ(c.enviaEspera(caixa(QStringLiteral("1001"), QLatin1String(k.preEtiqueta), QLatin1String(k.pecas),
                                      QStringLiteral("20450"))),
                  k.resposta);
    }
    EXPECT_EQ(e.scalar(QStringLiteral("select sum(quantidade) from korva_pcp.lote_entrada where id_tabela_pcp = 1002")),
              QStringLiteral("27"));
}

// Texts that cannot be read are rejected boxes with the code of the field that could not be read,
// recorded once with the text received; framing around a box is not part of it. The station takes the
// next box at once.
TEST(CicloCaixa, UnreadableAndFramedTextsNeverStopTheStation)
{
    EstacaoTeste e;
    REQUIRE_DB(e.tdb);
    e.start();
    ControladorTorfresma c(e.porta());
    ASSERT_TRUE(c.conectado());
    const QString p = QStringLiteral("1001");
    // A weight field of 6000 characters: one text, whatever TCP made of it.
    const QString longo = caixa(p, QStringLiteral("1000000111"), QStringLiteral("12"), QString(6000, u'9') + u'Z');
    const QString binario = pa::fromCp1252(QByteArray("\x01\xff\xfe 123\x00xyz\x80", 12));
    struct Caso {
        const char *nome;
        QString texto, erro; // erro empty: accepted ("200")
        QString gravado;     // the station record's text
    };
    const QString framed = caixa(p, QStringLiteral("1000000131"), QStringLiteral("12"), QStringLiteral("20450"));
    const QString padded = caixa(p, QStringLiteral("1000000133"), QStringLiteral("12"), QStringLiteral("20450"));
    const Caso casos[] = {
        {"produto com letras", QStringLiteral("00000A0011000000101R1012%20450g"), erros::ERROR_0001, {}},
        {"pre-etiqueta com letras", QStringLiteral("0000010011000X00103R1012%20450g"), erros::ERROR_0001, {}},
        {"peso com letras", caixa(p, QStringLiteral("1000000105"), QStringLiteral("12"), QStringLiteral("12a45")),
         erros::ERROR_0002, {}},
        {"pecas com letras", caixa(p, QStringLiteral("1000000107"), QStringLiteral("1x"), QStringLiteral("20450")),
         erros::ERROR_0010, {}},
        {"curto", QStringLiteral("000001001100000"), erros::ERROR_0001, {}},
        {"sem peso", QStringLiteral("0000010011000000109R1012%"), erros::ERROR_0002, {}},
        {"longo", longo, erros::ERROR_0002, longo.left(4000)},
        {"lixo binario", binario, erros::ERROR_0001, QString::fromLatin1("\xff\xfe 123xyz") + QChar(0x20AC)},
        {"STX ETX CR LF", QStringLiteral("\x02") + framed + QStringLiteral("\x03\r\n"), {}, framed},
        {"brancos e NUL", QStringLiteral("  ") + padded + QString(3, QChar(0)), {}, padded},
    };
    const QString ultimo = QStringLiteral("id_producao_automatica = (select max(id_producao_automatica) from korva_pcp.producao_automatica)");
    int boa = 149;
    for (const Caso &k : casos) {
        SCOPED_TRACE(k.nome);
        const QString antes = e.scalar(QStringLiteral("select count(*) from korva_pcp.lote_entrada"));
        EXPECT_EQ(c.enviaEspera(k.texto), k.erro.isEmpty() ? kOK : erro(k.erro));
        EXPECT_EQ(e.registro(QStringLiteral("coalesce(mensagem_erro, '<null>')"), ultimo),
                  k.erro.isEmpty() ? QStringLiteral("Gerado Lote Entrada") : k.erro);
        EXPECT_EQ(e.registro(QStringLiteral("string_plc"), ultimo), k.gravado.isEmpty() ? k.texto : k.gravado);
        EXPECT_EQ(e.scalar(QStringLiteral("select count(*) from korva_pcp.lote_entrada")).toInt(),
                  antes.toInt() + (k.erro.isEmpty() ? 1 : 0));
        // the next box is taken at once
        const QString preEtiqueta = QString::number(1000000000 + (boa += 2));
        EXPECT_EQ(c.enviaEspera(caixa(p, preEtiqueta, QStringLiteral("12"), QStringLiteral("20450"))), kOK);
    }
    // A framed box is recorded as the unframed one.
    EXPECT_EQ(e.scalar(QStringLiteral("select string_agg(distinct l.peso || ' ' || l.quantidade || ' ' || l.id_tabela_pcp, ',')"
                                      "  from korva_pcp.lote_entrada l join korva_pcp.producao_automatica a"
                                      "    on a.id_lote_entrada = l.id_lote_entrada"
                                      " where a.id_pre_etiqueta in (1000000131, 1000000133, 1000000151)")),
              QStringLiteral("19.53 12 1002"));
    e.para();
    EXPECT_FALSE(e.estacao->vErroThread.load());
    EXPECT_FALSE(e.estacao->log().join(u'\n').contains(QStringLiteral("except on E")));
}

// A label that was not printed is never a silent success: the recorded box is answered "200", then
// "400: ERROR_9992", and gets the error's station record. A box that cannot be numbered was never
// recorded: a failure of its own, with its reason, never taken for a label's.
TEST(CicloCaixa, ALabelNotPrintedIsRecordedAsError9992)
{
    struct Caso {
        const char *nome;
        QString preparo;
        bool etiquetaImpressa;
        QString respostas, registros; // the records of the pre-label, oldest first
        int caixas;                   // box entries of the pre-label
    };
    const QString e9992 = erro(erros::ERROR_9992);
    const QString semNumero = erros::ERROR_9999 + QStringLiteral(": Número da caixa não gerado: a empresa imprime o código "
                                                                 "de fábrica, e o da linha 1 (\"X\") não é um número");
    const Caso casos[] = {
        {"etiqueta que falha", {}, false, kOK + e9992, QStringLiteral("Gerado Lote Entrada|") + erros::ERROR_9992, 1},
        {"caixa sem numero",
         QStringLiteral("update korva_pcp.parametro_numero_etiqueta set imprime_empresa = 1;"
                        "update korva_pcp.linha_producao set codigo_fabrica = 'X' where id_linha_producao = 1"),
         true, erro(semNumero), semNumero, 0},
    };
    for (const Caso &k : casos) {
        SCOPED_TRACE(k.nome);
        EtiquetasQueFalham falha(QStringLiteral("impressora parada"));
        EstacaoTeste e(k.preparo);
        REQUIRE_DB(e.tdb);
        e.start(k.etiquetaImpressa ? semImpressora() : static_cast<ImpressaoEtiquetas &>(falha));
        ControladorTorfresma c(e.porta());
        ASSERT_TRUE(c.conectado());
        c.envia(caixa(QStringLiteral("1001"), QStringLiteral("1000000041"), QStringLiteral("12"), QStringLiteral("20450")));
        EXPECT_EQ(respostas(c, k.respostas.size()), k.respostas);
        EXPECT_EQ(e.scalar(QStringLiteral("select string_agg(mensagem_erro, '|' order by id_producao_automatica)"
                                          "  from korva_pcp.producao_automatica where id_pre_etiqueta = 1000000041")),
                  k.registros);
        EXPECT_EQ(e.scalar(QStringLiteral("select count(distinct id_lote_entrada) from korva_pcp.producao_automatica"
                                          " where id_pre_etiqueta = 1000000041")),
                  QString::number(k.caixas));
        // the station goes on
        c.envia(caixa(QStringLiteral("1001"), QStringLiteral("1000000043"), QStringLiteral("12"), QStringLiteral("20450")));
        EXPECT_EQ(respostas(c, k.respostas.size()), k.respostas);
    }
}

// A product whose order is found but that has no details row for it is refused as having no order,
// never recorded with empty dates and limits.
TEST(CicloCaixa, AProductWithoutDetailsIsRefused)
{
    EstacaoTeste e(QStringLiteral("update korva_pcp.tabela_pcp set origem = 'X' where id_tabela_pcp in (1001, 1002)"));
    REQUIRE_DB(e.tdb);
    e.start();
    ControladorTorfresma c(e.porta());
    EXPECT_EQ(c.enviaEspera(caixa(QStringLiteral("1001"), QStringLiteral("1000000021"), QStringLiteral("12"), QStringLiteral("20450"))),
              erro(erros::ERROR_0006));
    // the order was found (the record names it): the details were what was missing
    EXPECT_FALSE(e.registro(QStringLiteral("id_tabela_pcp"), QStringLiteral("id_pre_etiqueta = 1000000021")).isEmpty());
    EXPECT_EQ(e.registro(QStringLiteral("id_lote_entrada"), QStringLiteral("id_pre_etiqueta = 1000000021")), QString());
}

// An internal fault, whatever its type, ends the station through the exception path: the box is
// answered and recorded with a message, and the log says why.
TEST(CicloCaixa, AnInternalFaultStopsTheStationWithItsReason)
{
    struct EtiquetaQueLevanta : EtiquetasSemImpressora {
        ResultadoEtiqueta etiquetaCaixa(const Caixa &, const EstacaoEtiqueta &) override { throw pa::EAbort(); }
    } etiquetas;
    EstacaoTeste e;
    REQUIRE_DB(e.tdb);
    e.start(etiquetas);
    ControladorTorfresma c(e.porta());
    EXPECT_EQ(c.enviaEspera(caixa(QStringLiteral("1001"), QStringLiteral("1000000021"), QStringLiteral("12"),
                                  QStringLiteral("20450"))),
              erro(erros::ERROR_9999));
    ASSERT_TRUE(e.thread->wait(20000));
    EXPECT_TRUE(e.estacao->vErroThread.load());
    EXPECT_EQ(e.registro(QStringLiteral("mensagem_erro"), QStringLiteral("id_pre_etiqueta = 1000000021")), erros::ERROR_9999);
    EXPECT_TRUE(e.estacao->log().contains(QStringLiteral("ERRO: \"except on E : Exception do\"Erro desconhecido")));
    EXPECT_EQ(e.estacao->log().last(), QStringLiteral("Finally do execute \"Terminate\""));
}

// Stop while the thread waits for a box: it ends without processing anything.
TEST(CicloCaixa, StoppingWhileWaitingForABoxProcessesNothing)
{
    EstacaoTeste e;
    REQUIRE_DB(e.tdb);
    const QString antes = e.scalar(QStringLiteral("select count(1) from korva_pcp.producao_automatica"));
    e.start();
    ASSERT_TRUE(e.estacao->aguardaLog(QStringLiteral("Inicio GetValue"), 1, 20000));
    e.para();
    EXPECT_TRUE(e.thread->isFinished());
    EXPECT_EQ(e.scalar(QStringLiteral("select count(1) from korva_pcp.producao_automatica")), antes);
    const QStringList log = e.estacao->log();
    EXPECT_FALSE(log.contains(QStringLiteral("Processo de ERRO")));
    EXPECT_EQ(log.count(QStringLiteral("ZeraVariaveisThread")), 1);
    EXPECT_EQ(log.last(), QStringLiteral("Finally do execute \"Terminate\""));
    EXPECT_FALSE(e.estacao->vErroThread.load());
}

// The production day starts at hora_inicio_dia: at 05:10 the boxes still belong to yesterday.
TEST(CicloCaixa, TheProductionDayStartsAtTheDaysStartHour)
{
    struct Caso {
        int hora, minuto;
        int diasAntes;       // the production date the box gets, relative to the server's date
        const char *ordem;   // 1002 is programmed for yesterday; the default order 1001 otherwise
    };
    for (const Caso &k : {Caso{5, 10, 1, "1002"}, Caso{6, 0, 0, "1001"}}) {
        SCOPED_TRACE(k.hora);
        EstacaoTeste e(QStringLiteral("update korva_pcp.parametros set hora_inicio_dia = '2000-01-01 06:00' where codigo_empresa = 1"));
        REQUIRE_DB(e.tdb);
        // A session time zone that makes the server's local time hh:mm now.
        const int utc = QDateTime::currentDateTimeUtc().time().msecsSinceStartOfDay() / 60000;
        int offset = ((k.hora * 60 + k.minuto - utc) % 1440 + 1440) % 1440;
        if (offset > 720)
            offset -= 1440;
        const QString tz = QString::asprintf("%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60, std::abs(offset) % 60);
        e.sessao(QStringLiteral("set time zone interval '%1' hour to minute").arg(tz));
        pa::Query hoje;
        hoje.setSql(QStringLiteral("select localtimestamp(0)::date::text d"));
        hoje.open();
        const QDate servidor = QDate::fromString(hoje.field(QStringLiteral("d")).asString(), Qt::ISODate);
        e.exec(QStringLiteral("update korva_pcp.tabela_pcp set data_programacao = '%1' where id_tabela_pcp = 1002")
                   .arg(servidor.addDays(-1).toString(Qt::ISODate)));
        e.start();
        ControladorTorfresma c(e.porta());
        EXPECT_EQ(c.enviaEspera(caixa(QStringLiteral("1001"), QStringLiteral("1000000031"), QStringLiteral("12"), QStringLiteral("20000"))), kOK);
        const QString le = e.registro(QStringLiteral("id_lote_entrada"), QStringLiteral("id_pre_etiqueta = 1000000031"));
        EXPECT_EQ(e.scalar(QStringLiteral("select data_producao::date::text from korva_pcp.lote_entrada where id_lote_entrada = ") + le),
                  servidor.addDays(-k.diasAntes).toString(Qt::ISODate));
        EXPECT_EQ(e.scalar(QStringLiteral("select id_tabela_pcp from korva_pcp.lote_entrada where id_lote_entrada = ") + le),
                  QLatin1String(k.ordem));
    }
}

// An item is closed when its planned quantity is reached; the next box falls back to the remaining
// candidate order, then fails when none is left.
TEST(CicloCaixa, AClosedItemPassesTheBoxToTheNextCandidateOrder)
{
    EstacaoTeste e(QStringLiteral("update korva_pcp.item_tabela_pcp set quantidade_produzir = 1 where id_item_tabela_pcp in (1, 3)"));
    REQUIRE_DB(e.tdb);
    e.start();
    ControladorTorfresma c(e.porta());
    const QString p = QStringLiteral("1001");
    EXPECT_EQ(c.enviaEspera(caixa(p, QStringLiteral("1000000041"), QStringLiteral("12"), QStringLiteral("20000"))), kOK);
    EXPECT_EQ(e.scalar(QStringLiteral("select situacao from korva_pcp.item_tabela_pcp where id_item_tabela_pcp = 3")), QStringLiteral("C"));
    EXPECT_EQ(c.enviaEspera(caixa(p, QStringLiteral("1000000043"), QStringLiteral("12"), QStringLiteral("20000"))), kOK);
    EXPECT_EQ(e.registro(QStringLiteral("id_tabela_pcp"), QStringLiteral("id_pre_etiqueta = 1000000043")), QStringLiteral("1001"));
    EXPECT_EQ(e.scalar(QStringLiteral("select situacao from korva_pcp.item_tabela_pcp where id_item_tabela_pcp = 1")), QStringLiteral("C"));
    EXPECT_EQ(c.enviaEspera(caixa(p, QStringLiteral("1000000045"), QStringLiteral("12"), QStringLiteral("20000"))), erro(erros::ERROR_0006));
    // the other product of the same orders is untouched
    EXPECT_EQ(c.enviaEspera(caixa(QStringLiteral("1002"), QStringLiteral("1000000046"), QStringLiteral("12"), QStringLiteral("20000"))), kOK);
}

// The weight, tare and piece rules, one box each against a product and item shaped for the case.
TEST(CicloCaixa, EachWeightTareAndPieceRuleHoldsForItsBox)
{
    struct Caso {
        const char *nome;
        QString preparo;
        QString pecas, gramas;
        QString resposta;
        QString coluna, valor; // of the recorded box entry
    };
    const QString semLimites = QStringLiteral("update korva_pcp.item_tabela_pcp set qtd_minima_pecas = null, qtd_maxima_pecas = null where id_item_tabela_pcp = 3;");
    const QString padrao = QStringLiteral("update korva_ven.produto set permite_peso_padrao = 1, tipo_peso_padrao = 'V', peso_liquido = 10, "
                                          "variacao_peso_padrao_minimo = 0.5, variacao_peso_padrao_maximo = 0.5 where sequencial_produto = 101;");
    const QString limites = QStringLiteral("update korva_pcp.item_tabela_pcp set limite_minimo_peso = 18, limite_maximo_peso = 22 where id_item_tabela_pcp = 3;");
    const QString plastico = QStringLiteral("update korva_ven.embalagem set peso = 1.0, utiliza_embalagem_plastica = 1, peso_embalagem_plastica = 0.1 where id_embalagem = 1;"
                                            "update korva_pcp.item_tabela_pcp set tara_embalagem = 1.5 where id_item_tabela_pcp = 3;");
    const QString gancho = QStringLiteral("update korva_ven.produto set tipo_classificacao = 'CCO', utiliza_gancheira = 1, tara_gancheira = 0.5, tara_carretilha = 0 where sequencial_produto = 101;"
                                          "update korva_pcp.parametros set tara_carretilha = 1.2, tara_gancheira = 0.3 where codigo_empresa = 1;");
    const QString ok = kOK;
    const Caso casos[] = {
        {"limite inferior incluso", {}, "12", "14920", ok, "peso", "14"},
        {"limite superior incluso", {}, "12", "34920", ok, "peso", "34"},
        {"limites do item substituem os fatores", limites, "12", "18920", ok, "peso", "18"},
        {"abaixo do limite do item", limites, "12", "18919", erro(erros::ERROR_0008), {}, {}},
        {"acima do limite do item", limites, "12", "22921", erro(erros::ERROR_0009), {}, {}},
        {"peso padrao dentro da variacao", padrao, "12", "11320", ok, "peso_padrao_real", "10.4"},
        {"peso padrao grava o nominal", padrao, "12", "11320", ok, "peso", "10"},
        {"peso padrao fora da variacao", padrao, "12", "11520", erro(erros::ERROR_0015), {}, {}},
        {"embalagem plastica", plastico, "12", "20000", ok, "tara_total", "0.6"},
        {"carretilha da empresa e gancho do produto", gancho, "12", "20000", ok, "tara_total", "2.62"},
        {"00 pecas sem limites", semLimites, "00", "20000", ok, "quantidade", "0"},
        {"01 peca sem limites", semLimites, "01", "20000", erro(erros::ERROR_0012), {}, {}},
    };
    for (const Caso &k : casos) {
        SCOPED_TRACE(k.nome);
        EstacaoTeste e(k.preparo);
        REQUIRE_DB(e.tdb);
        e.start();
        ControladorTorfresma c(e.porta());
        EXPECT_EQ(c.enviaEspera(caixa(QStringLiteral("1001"), QStringLiteral("1000000051"), k.pecas, k.gramas)), k.resposta);
        const QString le = e.registro(QStringLiteral("id_lote_entrada"), QStringLiteral("id_pre_etiqueta = 1000000051"));
        if (k.coluna.isEmpty()) {
            EXPECT_EQ(le, QString());
        } else {
            ASSERT_FALSE(le.isEmpty());
            EXPECT_EQ(e.scalar(QStringLiteral("select %1 from korva_pcp.lote_entrada where id_lote_entrada = %2").arg(k.coluna, le)), k.valor);
        }
    }
}
