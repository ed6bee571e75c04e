#pragma once
// The standard message window: a modal text with the caller's font size, an OK button and, when
// asked, the error sound. Label generation shows its operator messages through it.

#include "dialogs/excecao.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QFrame;

class TF_MensagemPadrao : public pa::ComExcecaoTratada<QDialog> {
    Q_OBJECT
public:
    explicit TF_MensagemPadrao(QWidget *parent = nullptr);

    QFrame *pnMensagem = nullptr;
    QLabel *lblMsg = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnSim = nullptr;
    QPushButton *btnNao = nullptr;
    bool DisparaSomErro = false;

    enum class Som { Nenhum, Arquivo, Beep };
    // Plays the configured sound file when it exists, else the system beep; a failing player is
    // ignored. Returns what it tried.
    Som TocaSomErro();
    Som ultimoSom() const { return m_ultimoSom; }

    // The sound file of the window: PRODAUTO_ERROR_SOUND, else Erro.wav beside the host program.
    static QString arquivoSomErro();
    static void setArquivoSomErro(const QString &path);

protected:
    void showEvent(QShowEvent *e) override;

private:
    Som m_ultimoSom = Som::Nenhum;
};

// The window for one message, shown modally through the message service (so tests can answer it).
void MostraMensagemPadrao(const QString &texto, int tamanhoFonte, bool disparaSomErro);
