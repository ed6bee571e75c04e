/*
 * Drives station cycle tests. ControladorTorfresma talks to the station over a loopback TCP socket
 * in Windows-1252. EstacaoTeste owns the test database, a separate connection attached as
 * "Data_Base", the headless station and its reading thread. A test builds an EstacaoTeste, may set
 * the session, calls start, then reads porta() to connect a controller and checks rows with
 * registro. Destruction stops the thread before releasing the station, the database and the
 * connection, in that order.
 */
#include "ciclo.h"

#include "app.h"
#include "platform/cp1252.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <libpq-fe.h>

ControladorTorfresma::ControladorTorfresma(quint16 porta) : m_socket(std::make_unique<QTcpSocket>())
{
    m_socket->connectToHost(QStringLiteral("127.0.0.1"), porta);
    // Waits up to five seconds; a failed connection shows only through conectado().
    m_socket->waitForConnected(5000);
}

bool ControladorTorfresma::conectado() const { return m_socket->state() == QAbstractSocket::ConnectedState; }

void ControladorTorfresma::envia(const QString &texto)
{
    m_socket->write(pa::toCp1252(texto));
    m_socket->flush();
    m_socket->waitForBytesWritten(5000);
}

QByteArray ControladorTorfresma::respostaBytes(int timeoutMs)
{
    // Waiting on the window's thread, the wait serves it too: the station may be showing a message
    // through it. Controllers on threads of their own just wait.
    const QCoreApplication *app = QCoreApplication::instance();
    const bool janela = app && QThread::currentThread() == app->thread();
    const QDeadlineTimer prazo(timeoutMs);
    while (m_socket->bytesAvailable() == 0) {
        if (prazo.hasExpired())
            return QByteArray();
        // On the application's thread the loop polls in 10 ms slices and runs events between them;
        // elsewhere it blocks for the whole remaining time, at least 1 ms.
        if (janela)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        m_socket->waitForReadyRead(janela ? 10 : int(qMax<qint64>(1, prazo.remainingTime())));
    }
    return m_socket->readAll();
}

QString ControladorTorfresma::resposta(int timeoutMs) { return pa::fromCp1252(respostaBytes(timeoutMs)); }

EstacaoTeste::EstacaoTeste(const QString &preparo, qint64 l) : linha(l)
{
    testApp();
    if (!tdb.available())
        return;
    // Sets the line's port_automatizacao to 0 before the thread starts; the port actually listened
    // on comes back through porta().
    tdb.exec(QStringLiteral("update korva_pcp.linha_producao set port_automatizacao = 0 where id_linha_producao = %1").arg(linha));
    if (!preparo.isEmpty())
        tdb.exec(preparo);
    conectaThread();
}

// No update runs here, so the rows stay as the first station left them.
EstacaoTeste::EstacaoTeste(const BancoExistente &banco, qint64 l) : tdb(banco.conninfo), linha(l)
{
    testApp();
    if (tdb.available())
        conectaThread();
}

void EstacaoTeste::conectaThread()
{
    m_conexaoThread = tdb.connect();
    db = std::make_unique<pa::Database>(QStringLiteral("Data_Base"));
    db->attach(m_conexaoThread);
}

EstacaoTeste::~EstacaoTeste()
{
    // The thread is stopped and deleted before the station it reads is reset, and the database is
    // detached before the thread's connection is finished.
    para();
    delete thread;
    thread = nullptr;
    estacao.reset();
    if (db)
        db->detach();
    db.reset();
    if (m_conexaoThread)
        PQfinish(m_conexaoThread);
}

void EstacaoTeste::sessao(const QString &sql) { db->exec(sql); }

void EstacaoTeste::start(ImpressaoEtiquetas &etiquetas)
{
    estacao = std::make_unique<EstacaoHeadless>(linha);
    thread = new TThreadLeitura(*estacao, etiquetas);
    // With FreeOnTerminate off this object keeps ownership, and the destructor deletes the thread.
    thread->FreeOnTerminate = false;
    thread->ZeraVariaveisThread();
    thread->iniciaParametros(0, 0);
    thread->Start();
}

void EstacaoTeste::para()
{
    if (!thread)
        return;
    thread->encerraLink();
    thread->Terminate();
    thread->wait();
}

// Gives 0 before start().
quint16 EstacaoTeste::porta() const { return thread ? thread->aquisicao().portaLocal() : 0; }

ImpressaoEtiquetas &semImpressora()
{
    static EtiquetasSemImpressora etiquetas;
    return etiquetas;
}

QString EstacaoTeste::registro(const QString &coluna, const QString &condicao) const
{
    return tdb.scalar(QStringLiteral("select %1 from korva_pcp.producao_automatica where %2 "
                                     "order by id_producao_automatica desc limit 1")
                          .arg(coluna, condicao));
}

QString caixa(const QString &produto, const QString &preEtiqueta, const QString &pecas, const QString &gramas)
{
    // For example caixa("123", "ABCDEFGHIJ", "05", "2500") gives "000000123ABCDEFGHIJR1005%2500g";
    // a product longer than 9 characters passes unpadded and untruncated.
    return produto.rightJustified(9, u'0') + preEtiqueta + QStringLiteral("R10") + pecas + u'%' + gramas + u'g';
}
