/*
 * Installs mostra as the message handler, so each operator message is shown by a window chosen by
 * its kind. Each case returns true except Confirmation, which is true only when the operator picks
 * Yes.
 */
#include "dialogs/dialogos.h"

#include "dialogs/erro.h"
#include "dialogs/mensagem_padrao.h"
#include "platform/messages.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>

namespace pa {

namespace {

bool mostra(const OperatorMessage &m)
{
    switch (m.kind) {
    case MessageKind::Standard: {
        TF_MensagemPadrao janela;
        // A size of zero or less keeps the window's own font.
        if (m.fontSize > 0) {
            QFont f = janela.lblMsg->font();
            f.setPointSize(m.fontSize);
            janela.lblMsg->setFont(f);
        }
        janela.lblMsg->setText(m.text);
        janela.DisparaSomErro = m.errorSound;
        janela.btnSim->hide();
        janela.btnNao->hide();
        janela.btnOk->show();
        janela.exec();
        return true;
    }
    case MessageKind::Error: {
        // The exception dialog is a singleton whose technical text Translate has just stored.
        std::unique_ptr<TF_Erro> proprio;
        // The existing F_Erro dialog is reused when set; otherwise a temporary one is created and
        // freed when this case returns.
        TF_Erro *janela = F_Erro;
        if (!janela) {
            proprio.reset(new TF_Erro);
            janela = proprio.get();
        }
        janela->Memo1->setPlainText(m.text);
        janela->exec();
        return true;
    }
    case MessageKind::Confirmation:
        return QMessageBox::question(QApplication::activeWindow(), m.caption, m.text,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    case MessageKind::Warning:
        QMessageBox::warning(QApplication::activeWindow(), m.caption, m.text, QMessageBox::Ok);
        return true;
    case MessageKind::Information:
        QMessageBox::information(QApplication::activeWindow(), m.caption, m.text, QMessageBox::Ok);
        return true;
    }
    return true;
}

} // namespace

void instalaDialogosOperador()
{
    setMessageHandler(mostra);
}

} // namespace pa
