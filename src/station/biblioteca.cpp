#include "station/biblioteca.h"

#include "data/config.h"
#include "data/datamodule.h"
#include "data/korva.h"
#include "dialogs/dialogos.h"
#include "dialogs/erro.h"
#include "dialogs/excecao.h"
#include "dialogs/pesquisa_global.h"
#include "platform/datetime.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/servidor_metricas.h"
#include "platform/threads_trabalho.h"
#include "station/idiomas.h"
#include "station/producao_automatizada.h"

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QPointer>

#include <memory>

namespace biblioteca {

namespace {

bool temAplicacaoGrafica()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

// Hidden until used, in the library's order.
void criaDialogos()
{
    if (!temAplicacaoGrafica())
        return;
    if (!F_PesquisaGlobal)
        F_PesquisaGlobal = new TF_PesquisaGlobal;
    if (!F_PesquisaGlobal2)
        F_PesquisaGlobal2 = new TF_PesquisaGlobal2;
    if (!F_PesquisaGlobal5)
        F_PesquisaGlobal5 = new TF_PesquisaGlobal5;
    if (!F_PesquisaGlobal5Report)
        F_PesquisaGlobal5Report = new TF_PesquisaGlobal5Report;
    if (!F_Erro)
        F_Erro = new TF_Erro;
}

template <class T>
void libera(T *&global)
{
    T *instancia = global;
    global = nullptr;
    delete instancia;
}

QMetaObject::Connection conexaoIdioma;

// Plant IT's /metrics and /healthz, when the deployment settings ask for them. A listener that cannot
// start costs the station nothing but its log line.
void iniciaMetricas()
{
    const MetricsSettings m = MetricsSettings::loadFile(LibraryConfig::load().path);
    pa::metricas::ServidorMetricas &s = pa::metricas::servidor();
    if (m.listen.isEmpty() || s.escutando())
        return;
    QString erro;
    if (s.inicia(m.listen, &erro))
        pa::log::info(QStringLiteral("Métricas em http://%1/metrics e /healthz").arg(m.listen));
    else
        pa::log::error(QStringLiteral("Métricas não servidas: ") + erro);
}

} // namespace

std::function<double()> &relogioLocal()
{
    static std::function<double()> relogio = [] { return pa::toDayNumber(QDateTime::currentDateTime()); };
    return relogio;
}

bool relogiosProximos(double servidor, double local)
{
    return !(servidor - 0.125 > local || servidor + 0.125 < local);
}

void carrega()
{
    criaDialogos();
    carregaSemJanelas();
}

void carregaSemJanelas()
{
    if (!DataModule_Library)
        DataModule_Library = new TDataModule_Library;
    pa::instalaDialogosOperador();
    pa::formatSettings().shortDateFormat = QStringLiteral("dd/mm/yyyy");
}

void DBSync(quint32, PGconn *handle, quint32)
{
    // 1. The library's windows need an application object: the host's, or one of our own.
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char nome[] = "prodauto";
        static char *argv[] = {nome, nullptr};
        new QApplication(argc, argv);
    }
    if (!DataModule_Library)
        carrega();
    criaDialogos();
    // 2. Exceptions escaping our windows' handlers go to the exception dialog.
    pa::setExceptionHandler([](QObject *sender, const QString &mensagem) {
        if (F_Erro)
            F_Erro->Translate(sender, mensagem);
        else
            pa::showMessage(pa::OperatorMessage{pa::MessageKind::Error, QStringLiteral("Erro"), mensagem});
    });
    // 3 and 4. The host's connection and session parameters, then the language they name.
    DataModule_Library->adoptHostConnection(handle);
    aplicaIdioma(DataModule_Library->siLangDispatcher_Main.activeLanguage());
    QObject::disconnect(conexaoIdioma);
    conexaoIdioma = QObject::connect(&DataModule_Library->siLangDispatcher_Main, &TsiLangDispatcher::languageChanged,
                                     [](int idioma) { aplicaIdioma(idioma); });
    iniciaMetricas();
}

void Ex_F_ProducaoAutomatizada(quint32, bool modal)
{
    std::unique_ptr<TF_ProducaoAutomatizada> janela(new TF_ProducaoAutomatizada);
    F_ProducaoAutomatizada = janela.get();
    if (!modal) {
        TF_ProducaoAutomatizada *w = janela.release();
        QObject::connect(w, &TF_ProducaoAutomatizada::podeLiberar, w, &QObject::deleteLater);
        w->show();
        return;
    }
    const double servidor = DataHoraServidor();
    const double local = relogioLocal()();
    if (!relogiosProximos(servidor, local)) {
        pa::showMessage(pa::OperatorMessage{pa::MessageKind::Warning, QStringLiteral("Aviso"),
                                            QString::fromUtf8(kRelogioDivergente)});
        return;
    }
    janela->setWindowModality(Qt::ApplicationModal);
    QEventLoop espera;
    QObject::connect(janela.get(), &TF_ProducaoAutomatizada::podeLiberar, &espera, &QEventLoop::quit);
    janela->show();
    // Runs until the window was closed and any reading thread of it has ended.
    if (!janela->liberavel())
        espera.exec();
}

void LibExit()
{
    // Reading and label threads still ending (a non-modal station closed just before) use the data
    // module and the host's connection until their last statement: they are given a few seconds.
    // One that outlives them keeps the data module, which would otherwise vanish under it.
    const bool threadsEncerradas = pa::aguardaThreadsTrabalho(kEsperaThreads);
    libera(F_PesquisaGlobal);
    libera(F_PesquisaGlobal2);
    libera(F_PesquisaGlobal5);
    libera(F_PesquisaGlobal5Report);
    libera(F_Erro);
    if (threadsEncerradas)
        libera(DataModule_Library);
    else
        pa::log::warning(QStringLiteral("LibExit: %1 reading or label threads still running; the data module is kept")
                             .arg(pa::threadsTrabalhoAtivas()));
    QObject::disconnect(conexaoIdioma);
    pa::setExceptionHandler(nullptr);
    removeIdioma();
    pa::metricas::servidor().para();
}

} // namespace biblioteca
