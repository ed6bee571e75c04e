#pragma once
// What the controllers' texts mean, independent of the sockets that carry them.

#include <QString>
#include <QStringList>

#include "platform/device_texts.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace pa {

// The 'Torfresma' error marker found in the text, "ERRO10", "ERRO11", "ERRO1" or "ERRO2" (case does not
// matter; the longer codes are looked for first, so ERRO10 is not read as ERRO1). Empty when none.
QString marcadorTorfresma(const QString &texto);

// The text left-padded with "0" to n characters (unchanged when already that long).
QString ZerosEsquerda(const QString &texto, int n);

// The fields of an 'Aplipack' message (positions counted from 1 in the trimmed text).
struct MensagemAplipack {
    bool naoLido = false;    // "NO LEIDO": the controller could not read the pre-label
    QString idAlfa;          // 3 to 9
    QString produto;         // 11 to 16
    QString campoPecas;      // 17 to 19 (the pieces are 18 and 19)
    QString peso;            // 21 to 25, kilograms with '.'
};
MensagemAplipack lerMensagemAplipack(const QString &texto);

// Cuts a controller's byte stream into its texts, whatever TCP did to them: a text may arrive in
// several segments, and several texts in one. A text ends
//   - at a terminator (ETX, CR or LF), or where a STX starts the next one;
//   - as soon as its form shows it is complete (`completo`, e.g. a box text ending in its weight's
//     "g"), so a whole box pays no delay;
//   - otherwise when the line has been quiet for the quiet time (the caller's timer calls silencio).
// Texts are given without their framing (blanks and control characters at either end); a text that
// is nothing but framing is no text. A stream that never ends a text is cut at kLimite characters.
class EnquadradorControlador {
public:
    static constexpr int kLimite = 8192;
    explicit EnquadradorControlador(std::function<bool(const QString &)> completo = {})
        : m_completo(std::move(completo))
    {
    }
    // The texts these characters complete, in order.
    QStringList recebe(const QString &caracteres);
    // The quiet time passed: what is pending is one text (empty when nothing is).
    QString silencio();
    bool pendente() const { return !m_texto.isEmpty(); }

private:
    void fecha(QStringList &saida);
    std::function<bool(const QString &)> m_completo;
    QString m_texto; // what has come of the current text
};

// The texts of a controller link with one connection or several, from the pieces as they arrived: one
// EnquadradorControlador per connection, the quiet time measured between arrivals, so what the
// reading thread takes late is cut as it arrived. Each text keeps its connection and the arrival of
// its last piece.
class RecepcaoControlador {
public:
    using Relogio = std::chrono::steady_clock;
    RecepcaoControlador(std::function<bool(const QString &)> completo, std::chrono::milliseconds silencio)
        : m_completo(std::move(completo)), m_silencio(silencio)
    {
    }
    void recebe(const TextoRecebido &pedaco);
    // The oldest complete text, if any, at `agora` (a pending text is complete once quiet that long).
    std::optional<TextoRecebido> proximo(Relogio::time_point agora);
    // When the earliest pending text completes by silence; nullopt when nothing is pending.
    std::optional<Relogio::time_point> prazo() const;

private:
    struct Conexao {
        EnquadradorControlador enquadrador;
        Relogio::time_point ultima{};
    };
    Conexao &conexao(quint64 origem);
    std::function<bool(const QString &)> m_completo;
    std::chrono::milliseconds m_silencio;
    std::map<quint64, Conexao> m_conexoes;
    std::deque<TextoRecebido> m_prontos;
};

// Whether a 'Torfresma' text is a whole box text: product, pre-label, marks and pieces in their 25
// characters ("%" last), then the grams and "g".
bool caixaTorfresmaCompleta(const QString &texto);

} // namespace pa
