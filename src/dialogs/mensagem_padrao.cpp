/*
 * Builds the modal standard message dialog, works out its error sound, and sends a single message
 * through the platform message service. The constructor puts a framed, word-wrapped label above
 * three buttons: Ok and Sim accept, Não rejects. When DisparaSomErro is set, showEvent defers
 * TocaSomErro to a zero-delay timer. The sound file is chosen in three steps, with the
 * process-wide override first. MostraMensagemPadrao builds no dialog itself; it only fills a
 * Standard-kind OperatorMessage and passes it to pa::showMessage.
 */
#include "dialogs/mensagem_padrao.h"

#include "platform/messages.h"
#include "platform/pastas.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Function-local static, created on first use and shared by every dialog in the process. It stays
// empty until setArquivoSomErro is called.
QString &arquivoSomConfigurado()
{
    static QString path;
    return path;
}
} // namespace

TF_MensagemPadrao::TF_MensagemPadrao(QWidget *parent) : ComExcecaoTratada<QDialog>(parent)
{
    setObjectName(QStringLiteral("F_MensagemPadrao"));
    setWindowTitle(QStringLiteral("Mensagem"));
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setModal(true);

    pnMensagem = new QFrame(this);
    pnMensagem->setObjectName(QStringLiteral("pnMensagem"));
    pnMensagem->setFrameShape(QFrame::StyledPanel);
    lblMsg = new QLabel(pnMensagem);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    lblMsg->setWordWrap(true);
    lblMsg->setAlignment(Qt::AlignCenter);
    lblMsg->setMinimumWidth(420);
    auto *pl = new QVBoxLayout(pnMensagem);
    pl->addWidget(lblMsg);

    btnOk = new QPushButton(QStringLiteral("Ok"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnSim = new QPushButton(QStringLiteral("&Sim"), this);
    btnSim->setObjectName(QStringLiteral("btnSim"));
    btnNao = new QPushButton(QStringLiteral("&Não"), this);
    btnNao->setObjectName(QStringLiteral("btnNao"));
    // Ok is the default button, so Enter activates it even while Sim and Não are shown.
    btnOk->setDefault(true);
    // Every button slot goes through pa::guarded, so an exception from accept or reject reaches
    // the installed exception handler with this dialog as sender.
    connect(btnOk, &QPushButton::clicked, this, pa::guarded(this, [this] { accept(); }));
    connect(btnSim, &QPushButton::clicked, this, pa::guarded(this, [this] { accept(); }));
    connect(btnNao, &QPushButton::clicked, this, pa::guarded(this, [this] { reject(); }));

    auto *botoes = new QHBoxLayout;
    botoes->addStretch();
    botoes->addWidget(btnSim);
    botoes->addWidget(btnNao);
    botoes->addWidget(btnOk);
    botoes->addStretch();
    auto *l = new QVBoxLayout(this);
    l->addWidget(pnMensagem, 1);
    l->addLayout(botoes);
}

QString TF_MensagemPadrao::arquivoSomErro()
{
    if (!arquivoSomConfigurado().isEmpty())
        return arquivoSomConfigurado();
    const QString env = qEnvironmentVariable("PRODAUTO_ERROR_SOUND");
    if (!env.isEmpty())
        return env;
    return QDir(pa::pastaDoExecutavel()).filePath(QStringLiteral("Erro.wav"));
}

void TF_MensagemPadrao::setArquivoSomErro(const QString &path)
{
    arquivoSomConfigurado() = path;
}

TF_MensagemPadrao::Som TF_MensagemPadrao::TocaSomErro()
{
    const QString arquivo = arquivoSomErro();
    // Any exception while checking the file or starting the player is swallowed, and the function
    // still returns what it recorded.
    try {
        // A missing path, or one that names a directory, falls back to the beep. m_ultimoSom is
        // set before the player starts, so it reports Arquivo even when startDetached fails and a
        // beep plays instead.
        if (QFileInfo(arquivo).isFile()) {
            m_ultimoSom = Som::Arquivo;
            // The ALSA player, without a shell: the path is one argument whatever it holds.
            if (!QProcess::startDetached(QStringLiteral("aplay"), {QStringLiteral("-q"), arquivo}))
                QApplication::beep();
        } else {
            m_ultimoSom = Som::Beep;
            QApplication::beep();
        }
    } catch (...) {
    }
    return m_ultimoSom;
}

void TF_MensagemPadrao::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Played from the window's own event loop once it is up: running pending events inside the show
    // could close the window before its modal loop starts, which would then never end.
    if (DisparaSomErro)
        QTimer::singleShot(0, this, pa::guarded(this, [this] { TocaSomErro(); }));
}

void MostraMensagemPadrao(const QString &texto, int tamanhoFonte, bool disparaSomErro)
{
    pa::OperatorMessage m;
    m.kind = pa::MessageKind::Standard;
    m.caption = QStringLiteral("Mensagem");
    // Leading and trailing whitespace is removed before the text reaches the window.
    m.text = texto.trimmed();
    m.fontSize = tamanhoFonte;
    m.errorSound = disparaSomErro;
    pa::showMessage(m);
}
