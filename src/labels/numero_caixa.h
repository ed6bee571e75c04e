#pragma once

#include <QString>

#include <stdexcept>

// A box that could not be numbered, with the real reason (the server's message, or what is wrong with
// the numbering settings). A lost connection is not one of these: it stays pa::DbConnectionLost, so
// that its caller waits for the server as after any lost statement.
class ErroNumeracaoCaixa : public std::runtime_error {
public:
    explicit ErroNumeracaoCaixa(const QString &mensagem)
        : std::runtime_error(mensagem.toStdString()), m_mensagem(mensagem)
    {
    }
    QString mensagem() const { return m_mensagem; }

private:
    QString m_mensagem;
};

// The next box number of a production line: the box sequence formatted with the company's pattern
// (at least eight digits by default), followed by the line's plant code in three digits when the
// company prints it. Never empty: a failure raises ErroNumeracaoCaixa (or pa::DbConnectionLost). Both
// the reading thread and the label thread number boxes this way; the label thread also wants the
// plant code (`codigoFabrica`).
QString GeraNumeroCaixa(double idLinhaProducao, const QString &databaseName = QStringLiteral("Data_Base"),
                        QString *codigoFabrica = nullptr);
