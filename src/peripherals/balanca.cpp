#include "peripherals/balanca.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace {

// Raised inside the decoding step only; processarString turns it into a rejected message.
struct ErroDecodificacao {};

// Positions in the scale parameters are 1-based and may point anywhere (they come from the
// workstation's settings): substring and deletion that simply give less when they fall outside.
QString copia(const QString &s, qint64 indice, qint64 quantidade)
{
    if (indice < 1)
        indice = 1;
    if (quantidade <= 0 || indice > s.size())
        return {};
    const qint64 resta = s.size() - indice + 1;
    return s.mid(indice - 1, std::min(quantidade, resta));
}

void apagaInicio(QString &s, qint64 quantidade)
{
    if (quantidade > 0)
        s.remove(0, std::min<qint64>(quantidade, s.size()));
}

void removePrimeiro(QString &s, QChar c)
{
    const qsizetype i = s.indexOf(c);
    if (i >= 0)
        s.remove(i, 1);
}

QString limpa(const QString &m)
{
    QString t = m;
    t.remove(u'\r');
    t.remove(u'\n');
    return t;
}

bool ehDigito(QChar c) { return c >= u'0' && c <= u'9'; }

QString somenteNumeros(const QString &s)
{
    QString r;
    for (QChar c : s)
        if (ehDigito(c))
            r += c;
    return r;
}

void incrementa(qint32 &contador)
{
    if (contador < std::numeric_limits<qint32>::max())
        ++contador;
}

} // namespace

TBalanca::TBalanca() = default;

std::optional<long double> TBalanca::converte(const QString &texto) const
{
    qsizetype ini = 0, fim = texto.size();
    while (ini < fim && texto.at(ini) == u' ')
        ++ini;
    while (fim > ini && texto.at(fim - 1) == u' ')
        --fim;
    if (ini == fim)
        return std::nullopt;

    bool negativo = false;
    if (texto.at(ini) == u'-' || texto.at(ini) == u'+') {
        negativo = texto.at(ini) == u'-';
        ++ini;
    }
    std::string numero;
    numero.reserve(static_cast<size_t>(fim - ini));
    bool temDigito = false, temSeparador = false;
    for (qsizetype i = ini; i < fim; ++i) {
        const QChar c = texto.at(i);
        if (ehDigito(c)) {
            numero += static_cast<char>(c.unicode());
            temDigito = true;
        } else if (c == FSeparadorDecimal && !temSeparador) {
            numero += '.';
            temSeparador = true;
        } else {
            return std::nullopt;
        }
    }
    if (!temDigito)
        return std::nullopt;

    long double v = 0;
    const char *first = numero.data();
    const char *last = first + numero.size();
    const auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::fixed);
    if (ec != std::errc() || ptr != last || !std::isfinite(v))
        return std::nullopt;
    return negativo ? -v : v;
}

std::optional<long double> TBalanca::numeroDoCampo(QString campo) const
{
    // One thousands mark and one decimal mark are tolerated and ignored: the decimals come from the
    // settings alone. A sign, a letter, a second mark or an inner space make the field unusable.
    removePrimeiro(campo, u',');
    removePrimeiro(campo, u'.');
    QString g = campo;
    removePrimeiro(g, u'.');
    g.remove(u' ');
    if (somenteNumeros(campo) != g)
        return std::nullopt;
    return converte(campo);
}

long double TBalanca::DivisorCasasDecimais() const
{
    return std::pow(10.0L, static_cast<long double>(FCasasDecimaisPeso));
}

QString TBalanca::ExtraiCaracterEstabilizacao(const QString &m) const
{
    if (FPosicaoCaracterEstabilizacao < 1)
        return {};
    return copia(m, FPosicaoCaracterEstabilizacao, 1);
}

long double TBalanca::ExtraiPeso(const QString &m) const
{
    const QString campo = copia(limpa(m), FPosicaoInicioPeso, FTamanhoPeso);
    const std::optional<long double> n = numeroDoCampo(campo);
    if (!n)
        return FPesoAnterior;
    const long double divisor = DivisorCasasDecimais();
    if (!std::isfinite(divisor) || divisor == 0)
        throw ErroDecodificacao{};
    const long double peso = *n / divisor;
    if (!std::isfinite(peso))
        throw ErroDecodificacao{};
    return peso;
}

long double TBalanca::ExtraiIndicadorPesagem(const QString &m)
{
    const QString t = limpa(m);
    const QString resto = copia(t, FPosicaoInicioIndicadorPesagem, std::numeric_limits<qint32>::max());
    // The weight field follows the indicator's terminating space, so both move with every message.
    FTamanhoIndicadorPesagem = static_cast<qint16>(resto.indexOf(u' ') + 1);
    FPosicaoInicioPeso = static_cast<qint16>(FPosicaoInicioIndicadorPesagem + FTamanhoIndicadorPesagem);
    const QString campo = copia(t, FPosicaoInicioIndicadorPesagem, FTamanhoIndicadorPesagem);
    return numeroDoCampo(campo).value_or(vSeqPesagemAnterior);
}

long double TBalanca::ExtraiPesoProtocolo2(const QString &m)
{
    QString t = limpa(m);
    removePrimeiro(t, u'[');
    removePrimeiro(t, u']');
    t.replace(u'.', FSeparadorDecimal);
    if (t.isEmpty())
        throw ErroDecodificacao{};
    // "U" in front marks a reading in motion; a sign or a digit in front means the scale settled.
    FPesoEstavel = t.at(0) == u'-' || ehDigito(t.at(0));
    if (t.at(0) == u'U')
        t.remove(0, 1);
    // An unreadable value is a rejected message: falling back to FPesoAnterior here would put back
    // the weight from before the last taken one (FPesoAnterior trails by one taken value).
    const std::optional<long double> w = converte(t);
    if (!w)
        throw ErroDecodificacao{};
    if (*w == FPesoAnterior)
        incrementa(QuantidadeVezesPesoVerificado);
    else
        QuantidadeVezesPesoVerificado = 0;
    if (FUtilizaEstabilizacaoBalanca == 0 && QuantidadeVezesPesoVerificado < FQuantidadeVerificacoesPeso)
        FPesoEstavel = false;
    if (FQuantidadeVerificacoesPeso == 0 && FUtilizaEstabilizacaoBalanca == 0)
        FPesoEstavel = false;
    FPesoAnterior = FPeso;
    return *w;
}

void TBalanca::rejeita()
{
    // In protocol 2 FPesoAnterior trails the taken weight by one value, so a rejected message keeps
    // the current weight there; the fixed-position schemes put back FPesoAnterior.
    if (FProtocoloCapturaPeso != 2)
        FPeso = FPesoAnterior;
    FPesoEstavel = FPesoEstavelAnterior;
}

void TBalanca::processarString(const QVariant &mensagem)
{
    FStringProcessada = false;
    try {
        processa(mensagem.toString());
    } catch (...) {
        // Out of memory and the like: the caller still finds the previous weight.
        rejeita();
        FStringProcessada = false;
    }
}

void TBalanca::processa(QString m)
{
    if (FTamanhoBuffer >= 1) {
        if (m.size() > FTamanhoBuffer) {
            m.truncate(FTamanhoBuffer);
        } else if (m.size() < FTamanhoBuffer) {
            rejeita();
            return;
        }
    }

    if (FFormaEnvioPeso == 1) {
        const long double s = ExtraiIndicadorPesagem(m);
        if (s != vSeqPesagemAnterior) {
            // A new weighing has begun: its first message only opens it, the weight comes next.
            FPesoAnterior = FPeso;
            FPeso = 0;
            FPesoEstavel = true;
            QuantidadeVezesPesoVerificado = 0;
            FStringProcessada = true;
            vSeqPesagemAnterior = s;
            return;
        }
    }

    const bool protocolo2 = FProtocoloCapturaPeso == 2;
    if (protocolo2) {
        QString w = m;
        removePrimeiro(w, u'[');
        removePrimeiro(w, u']');
        if (w.contains(u'[') || w.contains(u']')) {
            rejeita();
            return;
        }
        removePrimeiro(w, u'.');
        if (w.contains(u'.')) {
            rejeita();
            return;
        }
        if (w.indexOf(u'U') > 0) {
            rejeita();
            return;
        }
        removePrimeiro(w, u'U');
        if (w.contains(u'U')) {
            rejeita();
            return;
        }
        FStringProcessada = true;
    }

    try {
        if (protocolo2) {
            FPeso = ExtraiPesoProtocolo2(m);
        } else {
            FPeso = ExtraiPeso(m);
            if (FPeso == FPesoAnterior)
                incrementa(QuantidadeVezesPesoVerificado);
            else
                QuantidadeVezesPesoVerificado = 0;

            bool estavel;
            if (FFormaEnvioPeso == 1)
                estavel = true;
            else if (FUtilizaEstabilizacaoBalanca == 1 && ExtraiCaracterEstabilizacao(m) == FCaracterPesoEstavel)
                estavel = true;
            else if (FUtilizaEstabilizacaoBalanca == 0 && QuantidadeVezesPesoVerificado >= FQuantidadeVerificacoesPeso)
                estavel = true;
            else
                estavel = false;
            // Without a stability character and without a repetition count nothing is ever settled,
            // except for Prt1 scales, which only send settled readings.
            if (FQuantidadeVerificacoesPeso == 0 && FUtilizaEstabilizacaoBalanca == 0)
                estavel = false;
            if (FUtilizaProtocoloPrt1)
                estavel = true;
            FPesoEstavel = estavel;
            FPesoAnterior = FPeso;
            FPesoEstavelAnterior = FPesoEstavel;
        }
    } catch (const ErroDecodificacao &) {
        // A message that failed to decode is never reported as accepted, even after the provisional
        // acceptance of the protocol-2 check.
        rejeita();
        FStringProcessada = false;
        return;
    }

    if (protocolo2) {
        // Protocol 2 takes a value only once three consecutive messages agree on it.
        if (FPeso == FPesoAnteriorChecagem)
            incrementa(QuantidadeChecagemPeso);
        else
            QuantidadeChecagemPeso = 0;
        FPesoAnteriorChecagem = FPeso;
        if (QuantidadeChecagemPeso < 2) {
            FPeso = FPesoAnterior;
            FPesoEstavelAnterior = FPesoEstavel;
            FStringProcessada = false;
        } else {
            FStringProcessada = true;
        }
    } else {
        FStringProcessada = true;
    }
}

qsizetype TBalanca::limiteStringSerial() const
{
    // 200 as the network scales have always been read; frames longer than that would otherwise be cut
    // from the front before they were complete and never come out.
    return std::max<qsizetype>(200, FTamanhoBuffer);
}

std::optional<QString> TBalanca::geraStringLeitura(const QString &pedaco)
{
    try {
        const qint64 l = FTamanhoBuffer == 0 ? 25 : FTamanhoBuffer;
        FStringSerial += pedaco;
        if (FStringSerial.size() < l)
            return std::nullopt;

        QString quadro;
        qsizetype p = 0; // 1-based; 0 = no start character
        for (qsizetype i = 0; i < FStringSerial.size(); ++i) {
            if (FStringSerial.at(i).unicode() == FCaracterInicioString) {
                p = i + 1;
                break;
            }
        }
        if (p > 0) {
            if (FStringSerial.size() - p >= l) {
                quadro = copia(FStringSerial, p + 1, l);
                apagaInicio(FStringSerial, p + l);
            } else {
                apagaInicio(FStringSerial, p - 1);
            }
        }
        const qsizetype limite = limiteStringSerial();
        if (FStringSerial.size() > limite)
            FStringSerial.remove(0, FStringSerial.size() - limite);
        return quadro;
    } catch (...) {
        FStringSerial.clear();
        return QString();
    }
}

void TBalanca::geraStringLeitura(const QString &pedaco, QString &receptor)
{
    if (std::optional<QString> quadro = geraStringLeitura(pedaco))
        receptor = std::move(*quadro);
}

std::optional<QString> TBalanca::geraUltimaStringLeitura(const QString &pedaco)
{
    std::optional<QString> ultimo;
    QString resto = pedaco;
    for (;;) {
        std::optional<QString> quadro = geraStringLeitura(resto);
        if (!quadro || quadro->isEmpty())
            return ultimo;
        ultimo = std::move(quadro);
        resto.clear();
    }
}
