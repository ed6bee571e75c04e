// The exception dialog, the accounting inconsistency list and the standard message window, against a
// real database and through the one message service.

#include "dialogs/dialogos.h"
#include "dialogs/erro.h"
#include "dialogs/mensagem_padrao.h"
#include "platform/messages.h"
#include "support/app.h"
#include "support/base_anexada.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <stdexcept>

namespace {

// testApp() runs before the base setup so a QApplication exists for the widgets, and F_Erro is
// created only once the database check has passed.
class Dialogos : public TesteComBase {
protected:
    void SetUp() override
    {
        testApp();
        TesteComBase::SetUp();
        if (IsSkipped())
            return;
        // A global, because the exception handler installed in
        // AnExceptionWhileTheDialogIsOpenIsShownAfterTheFirst captures nothing and reaches the
        // dialog through it.
        F_Erro = new TF_Erro;
    }
    void TearDown() override
    {
        delete F_Erro;
        // Reset to null so nothing after the test reaches the deleted dialog.
        F_Erro = nullptr;
    }

    // Each accounting block call leaves a trace, so a test sees which blocks ran and in what order.
    void rastreiaBlocos()
    {
        // Replaces both block functions with versions that log 'grava' or 'zera' in chamadas.
        // grava copies the JSON list held in the pkg_inconsistencia_contabil.v_lista setting into
        // the inconsistency table, treating an unset or empty setting as '[]'. zera resets that
        // setting to '[]' for the session.
        tdb.exec(QStringLiteral(R"SQL(
create table chamadas (id serial, nome text);
create or replace function pkg_inconsistencia_contabil.grava_inconsistencia() returns void language plpgsql as $$
begin
    insert into chamadas (nome) values ('grava');
    insert into korva_fis.inconsistencia_contabilizacao (codigo_empresa, data, chave, especie, documento, descricao_erro)
    select (i ->> 'codigo_empresa')::numeric::integer, (i ->> 'data')::timestamp(0), i ->> 'chave',
           i ->> 'especie', i ->> 'documento', i ->> 'descricao_erro'
      from jsonb_array_elements(coalesce(nullif(current_setting('pkg_inconsistencia_contabil.v_lista', true), '')::jsonb,
                                         '[]'::jsonb)) i;
end $$;
create or replace function pkg_inconsistencia_contabil.zera_inconsistencia() returns void language plpgsql as $$
begin
    insert into chamadas (nome) values ('zera');
    perform set_config('pkg_inconsistencia_contabil.v_lista', '[]', false);
end $$;
)SQL"));
    }
    QString chamadas() const
    {
        // Null when no block ran, otherwise the names in call order, such as 'grava,zera'.
        return tdb.scalar(QStringLiteral("select string_agg(nome, ',' order by id) from chamadas"));
    }
};

TEST_F(Dialogos, TranslateShowsTheHostsTextAndCopiesBothTextsInOrder)
{
    // A mensagem_erro row whose padrao occurs in the technical text below; Translate shows its
    // mensagem instead of the raw text.
    tdb.exec(QStringLiteral("insert into korva.mensagem_erro (id_mensagem_erro, padrao, mensagem, prioridade) "
                            "values (990001, 'falha-de-teste', 'Registro já existe.', 0)"));
    const QString tecnica = QStringLiteral("ERROR:  falha-de-teste em \"pre_etiqueta_pkey\"");
    // Translate keeps the raw text in sMensagemTecnica and sends one Error message with the
    // translated text through the service.
    F_Erro->Translate(nullptr, tecnica);

    ASSERT_EQ(mensagens().size(), 1);
    EXPECT_EQ(mensagens()[0].kind, pa::MessageKind::Error);
    EXPECT_EQ(mensagens()[0].text, QStringLiteral("Registro já existe."));
    EXPECT_EQ(F_Erro->Memo1->toPlainText(), QStringLiteral("Registro já existe."));
    EXPECT_EQ(F_Erro->sMensagemTecnica, tecnica);

    // Copies both texts under their headings, the shown one first, with an empty line between
    // them.
    F_Erro->Copiarinformaestcnicas1->trigger();
    EXPECT_EQ(QApplication::clipboard()->text().split(u'\n'),
              QStringList({"****** Mensagem Exibida ******", "Registro já existe.", "",
                           "****** Mensagem Técnica ******", tecnica}));
}

TEST_F(Dialogos, AFailingTranslationStillReportsAndKeepsTheTechnicalText)
{
    // With the pkg_erro schema gone the translation fails; the DbError reaches the caller, yet the
    // technical text is still kept.
    tdb.exec(QStringLiteral("drop schema pkg_erro cascade"));
    EXPECT_THROW(F_Erro->Translate(nullptr, QStringLiteral("falha original")), pa::DbError);
    EXPECT_EQ(F_Erro->sMensagemTecnica, QStringLiteral("falha original"));
}

// A handler fails while the operator still reads an earlier exception (the message box serves the
// event loop): the first stays as it is until closed, then the second is shown.
TEST_F(Dialogos, AnExceptionWhileTheDialogIsOpenIsShownAfterTheFirst)
{
    // The previous handler is kept so it can be put back; the new one sends every handled
    // exception to F_Erro->Translate.
    const auto anteriorExc =
        pa::setExceptionHandler([](QObject *s, const QString &m) { F_Erro->Translate(s, m); });
    QStringList vistas;
    pa::setMessageHandler([&](const pa::OperatorMessage &m) {
        vistas << m.text + QStringLiteral(" | ") + F_Erro->sMensagemTecnica;
        // On the first message only, while it is still being shown, a second exception is raised
        // and handled; the 'ainda:' entry then shows the dialog still holds the first texts.
        if (vistas.size() == 1) {
            try {
                throw std::runtime_error("segunda falha");
            } catch (...) {
                pa::handleCurrentException(nullptr);
            }
            vistas << QStringLiteral("ainda: ") + F_Erro->Memo1->toPlainText() + QStringLiteral(" | ") +
                          F_Erro->sMensagemTecnica;
        }
        return true;
    });
    try {
        throw std::runtime_error("primeira falha");
    } catch (...) {
        pa::handleCurrentException(nullptr);
    }
    pa::setExceptionHandler(anteriorExc);
    // The second failure appears only after the first message returned, so its entry comes after
    // the 'ainda:' entry.
    EXPECT_EQ(vistas, QStringList({"primeira falha | primeira falha", "ainda: primeira falha | primeira falha",
                                   "segunda falha | segunda falha"}));
}

TEST_F(Dialogos, CtbOnlineWithAnEmptyListShowsNothingAndRunsBothBlocks)
{
    rastreiaBlocos();
    QString modal = QStringLiteral("nenhuma");
    // Queued so it runs inside any modal loop Translate opens; if none opens, it runs at
    // processEvents below and modal stays 'nenhuma'.
    QTimer::singleShot(0, [&] {
        if (QWidget *w = QApplication::activeModalWidget()) {
            modal = w->windowTitle();
            w->close();
        }
    });
    // The CTB_ONLINE marker takes Translate down the accounting path: grava then zera run, and
    // with nothing listed no window or message appears and sMensagemTecnica stays empty.
    F_Erro->Translate(nullptr, QStringLiteral("ORA-20001: CTB_ONLINE lançamento sem conta"));
    QApplication::processEvents();
    EXPECT_EQ(chamadas(), QStringLiteral("grava,zera"));
    EXPECT_TRUE(mensagens().isEmpty());
    EXPECT_EQ(modal, QStringLiteral("nenhuma"));
    EXPECT_TRUE(F_Erro->sMensagemTecnica.isEmpty());
}

TEST_F(Dialogos, CtbOnlineListsTheInconsistenciesThenClearsThem)
{
    rastreiaBlocos();
    // Two inconsistencies, the second dated a day earlier, so the list order shows the sort by
    // date.
    tdb.exec(QStringLiteral(
        "select pkg_inconsistencia_contabil.registra_inconsistencia(1, '2030-01-15 10:00', 'K1', 'NF', '123', 'Conta x');"
        "select pkg_inconsistencia_contabil.registra_inconsistencia(1, '2030-01-14 10:00', 'K2', 'NF', '124', 'Conta y');"));
    QString titulo;
    int linhas = -1;
    QStringList documentos;
    QTimer::singleShot(0, [&] {
        // The window is modal, so it is inspected from this timer inside its loop; if no such
        // window opens, linhas stays -1 and the count check fails.
        auto *w = qobject_cast<TF_ProcessarContabilizacaoInconsistencia *>(QApplication::activeModalWidget());
        if (!w)
            return;
        titulo = w->windowTitle();
        linhas = w->modelo->rowCount();
        for (int r = 0; r < linhas; ++r)
            documentos << w->modelo->texto(r, 4);
        w->close();
    });
    F_Erro->Translate(nullptr, QStringLiteral("CTB_ONLINE"));
    EXPECT_EQ(titulo, QStringLiteral("Inconsistências Contábeis"));
    EXPECT_EQ(linhas, 2);
    EXPECT_EQ(documentos, QStringList({"124", "123"})); // ordered by date
    EXPECT_EQ(chamadas(), QStringLiteral("grava,zera"));
    // The rows grava wrote are gone once the window has closed.
    EXPECT_EQ(tdb.scalar(QStringLiteral("select count(*) from korva_fis.inconsistencia_contabilizacao")),
              QStringLiteral("0"));
}

TEST_F(Dialogos, InconsistencyReportPrintsTitleCompanyPeriodAndRows)
{
    tdb.exec(QStringLiteral("insert into korva_fis.inconsistencia_contabilizacao "
                            "(codigo_empresa, data, chave, especie, documento, descricao_erro) "
                            "values (1, '2030-01-15 10:00', 'K1', 'NF', 'DOC-4711', 'Conta contábil inexistente')"));
    TF_ProcessarContabilizacaoInconsistencia janela;
    // reabre loads the rows and fills nomeEmpresa and periodo, which the printout must then
    // contain.
    janela.reabre();
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("r.pdf"));
    {
        // The inner scope ends the writer, so the PDF is complete on disk before pdftotext reads
        // it.
        QPdfWriter w(pdf);
        janela.imprime(w);
    }
    QProcess p;
    // -layout keeps the columns apart and '-' sends the text to standard output.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!p.waitForStarted())
        GTEST_SKIP() << "pdftotext is not installed";
    p.waitForFinished();
    const QString texto = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(texto.contains(QStringLiteral("Relação Inconsistências Contabilização"))) << texto.toStdString();
    EXPECT_TRUE(texto.contains(QStringLiteral("Empresa: ") + janela.nomeEmpresa));
    EXPECT_TRUE(texto.contains(QStringLiteral("Período: ") + janela.periodo));
    EXPECT_TRUE(texto.contains(QStringLiteral("DOC-4711")));
    // The period is printed as a range, 'start a end'.
    EXPECT_TRUE(janela.periodo.contains(QStringLiteral(" a ")));
}

TEST_F(Dialogos, StandardMessageGoesThroughTheServiceWithFontSizeAndSound)
{
    // The text is trimmed before it reaches the service; 20 is the font size and true asks for the
    // error sound.
    MostraMensagemPadrao(QStringLiteral("  Problemas com a impressão!  "), 20, true);
    ASSERT_EQ(mensagens().size(), 1);
    EXPECT_EQ(mensagens()[0].kind, pa::MessageKind::Standard);
    EXPECT_EQ(mensagens()[0].caption, QStringLiteral("Mensagem"));
    EXPECT_EQ(mensagens()[0].text, QStringLiteral("Problemas com a impressão!"));
    EXPECT_EQ(mensagens()[0].fontSize, 20);
    EXPECT_TRUE(mensagens()[0].errorSound);
}

TEST_F(Dialogos, StandardMessageWindowShowsOnlyOkInTheCallersFontAndSoundsTheError)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("Erro.wav"));
    // A missing sound file falls back to a beep, while an existing one, even an empty file, is
    // played as a file.
    struct Caso { QString arquivo; bool criar; TF_MensagemPadrao::Som som; } casos[] = {
        {dir.filePath(QStringLiteral("ausente.wav")), false, TF_MensagemPadrao::Som::Beep},
        {wav, true, TF_MensagemPadrao::Som::Arquivo},
    };
    // Installs the operator dialogs, so MostraMensagemPadrao opens a TF_MensagemPadrao window for
    // the timer below to inspect.
    pa::instalaDialogosOperador();
    for (const Caso &c : casos) {
        if (c.criar) {
            QFile f(c.arquivo);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        TF_MensagemPadrao::setArquivoSomErro(c.arquivo);
        // Each default is the opposite of the expected value, so a window that never appeared
        // fails every check.
        struct Visto { int fonte = 0; QString texto; bool sim = true, nao = true, ok = false; bool topo = false;
                       TF_MensagemPadrao::Som som = TF_MensagemPadrao::Som::Nenhum; } visto;
        QTimer::singleShot(0, [&] {
            auto *w = qobject_cast<TF_MensagemPadrao *>(QApplication::activeModalWidget());
            if (!w)
                return;
            visto.fonte = w->lblMsg->font().pointSize();
            visto.texto = w->lblMsg->text();
            visto.sim = w->btnSim->isVisible();
            visto.nao = w->btnNao->isVisible();
            visto.ok = w->btnOk->isVisible();
            visto.topo = w->windowFlags() & Qt::WindowStaysOnTopHint;
            // Deferred one more turn so ultimoSom reports the sound played once the window is up;
            // bound to w, so it is dropped with the window.
            QTimer::singleShot(0, w, [w, &visto] {
                visto.som = w->ultimoSom();
                w->btnOk->click();
            });
        });
        MostraMensagemPadrao(QStringLiteral(" Balança parada "), 20, true);
        EXPECT_EQ(visto.fonte, 20);
        EXPECT_EQ(visto.texto, QStringLiteral("Balança parada"));
        EXPECT_FALSE(visto.sim);
        EXPECT_FALSE(visto.nao);
        EXPECT_TRUE(visto.ok);
        EXPECT_TRUE(visto.topo);
        EXPECT_EQ(visto.som, c.som);
    }
    // Cleared so later tests do not use a path inside the removed temporary directory.
    TF_MensagemPadrao::setArquivoSomErro(QString());
}

} // namespace
