/*
 * Builds the scale's outgoing bytes and changes its state from command-line options and typed
 * commands. mensagem() expands the template into a body and frames it with the start and end
 * codes. envio() puts the noise in front and slices the result into write-sized pieces. opcoes()
 * and comando() write the same fields these two read, so any change shows from the next message
 * built.
 */
#include "balanca_simulada.h"

#include <QRegularExpression>

#include <cmath>

QByteArray BalancaSimulada::mensagem() const
{
    // Group 1 is the token's name, group 2 the digit count of {G:n}, group 3 the decimals of
    // {KG:d}; a token that does not match, such as {G:} or {X}, is copied as literal text.
    static const QRegularExpression token(QStringLiteral("\\{(EST|G:(\\d+)|KG:(\\d+))\\}"));
    QString corpo;
    qsizetype pos = 0;
    auto it = token.globalMatch(modelo);
    while (it.hasNext()) {
        const auto m = it.next();
        // Copies the literal text between the previous token's end and this token's start.
        corpo += modelo.mid(pos, m.capturedStart() - pos);
        pos = m.capturedEnd();
        if (m.captured(1) == QLatin1String("EST")) {
            corpo += estavel ? charEstavel : charOscilando;
        } else if (!m.captured(2).isEmpty()) {
            // Grams are rounded to the nearest whole: 20.4504 kg gives 20450, and -1.5 kg gives
            // -1500.
            const qint64 g = std::llround(pesoKg * 1000);
            // Padding uses the absolute value: 20450 with {G:7} becomes 0020450, and -1500 becomes
            // -0001500, so the sign adds a character beyond n; a value wider than n digits is kept
            // whole, not cut.
            const QString digitos = QString::number(std::llabs(g)).rightJustified(m.captured(2).toInt(), u'0');
            corpo += (g < 0 ? QStringLiteral("-") : QString()) + digitos;
        } else {
            // With {KG:2}, 20.45 kg gives 20.45; QString::number uses '.' whatever the locale.
            corpo += QString::number(pesoKg, 'f', m.captured(3).toInt());
        }
    }
    // Text after the last token, or the whole template when it has no token.
    corpo += modelo.mid(pos);
    QByteArray r;
    // A code of 0 or below adds no byte, which is how a frame goes without a start or an end
    // character.
    if (inicio > 0)
        r.append(char(inicio));
    r.append(corpo.toLatin1());
    if (fim > 0)
        r.append(char(fim));
    return r;
}

QList<QByteArray> BalancaSimulada::envio() const
{
    const QByteArray tudo = ruido + mensagem();
    // Ceiling division, so the pieces cover everything in at most pedacos writes: 10 bytes in 3
    // gives a step of 4 and pieces of 4, 4 and 2; 9 bytes in 4 gives a step of 3 and only three
    // pieces. An empty buffer gives an empty list.
    const qsizetype passo = qMax<qsizetype>(1, (tudo.size() + pedacos - 1) / qMax(1, pedacos));
    QList<QByteArray> partes;
    for (qsizetype i = 0; i < tudo.size(); i += passo)
        partes << tudo.mid(i, passo);
    return partes;
}

bool BalancaSimulada::opcoes(QStringList &args, QString *erro)
{
    // i moves on only past an unknown argument; a known one is removed, so the next argument
    // slides into position i and stays in args for the caller.
    for (int i = 0; i < args.size();) {
        const QString a = args.at(i);
        // Takes the argument after the option into v and removes both; false when the option is
        // the last argument, which then reports it as invalid.
        auto valor = [&](QString &v) {
            if (i + 1 >= args.size())
                return false;
            v = args.at(i + 1);
            args.remove(i, 2);
            return true;
        };
        QString v;
        bool ok = true;
        if (a == QLatin1String("--silencio")) {
            transmitindo = false;
            args.remove(i);
            continue;
        }
        if (a == QLatin1String("--formato")) {
            ok = valor(modelo);
        } else if (a == QLatin1String("--inicio")) {
            // The comma operator stores the parsed number, then yields toInt's flag; a bad number
            // still leaves inicio at 0 before the error returns.
            ok = valor(v) && (inicio = v.toInt(&ok), ok);
        } else if (a == QLatin1String("--fim")) {
            ok = valor(v) && (fim = v.toInt(&ok), ok);
        } else if (a == QLatin1String("--estavel")) {
            // Only a value of exactly one character is accepted.
            ok = valor(v) && v.size() == 1 && (charEstavel = v.at(0), true);
        } else if (a == QLatin1String("--oscilando")) {
            ok = valor(v) && v.size() == 1 && (charOscilando = v.at(0), true);
        } else if (a == QLatin1String("--peso")) {
            ok = valor(v) && (pesoKg = v.toDouble(&ok), ok);
        } else if (a == QLatin1String("--intervalo")) {
            ok = valor(v) && (intervaloMs = v.toInt(&ok), ok && intervaloMs > 0);
        } else if (a == QLatin1String("--ruido")) {
            ok = valor(v) && (ruido = v.toLatin1(), true);
        } else if (a == QLatin1String("--pedacos")) {
            ok = valor(v) && (pedacos = v.toInt(&ok), ok && pedacos > 0);
        } else {
            ++i;
            continue;
        }
        // Options read before the bad one stay applied.
        if (!ok) {
            if (erro)
                *erro = QStringLiteral("valor inválido para %1").arg(a);
            return false;
        }
    }
    return true;
}

bool BalancaSimulada::comando(const QString &linha)
{
    // The command is the first word and resto the rest, trimmed: "peso  12,5" splits into "peso"
    // and "12,5".
    const QString t = linha.trimmed();
    const QString cmd = t.section(u' ', 0, 0);
    const QString resto = t.section(u' ', 1).trimmed();
    bool ok = true;
    if (cmd == QLatin1String("peso") || cmd == QLatin1String("movendo")) {
        // A comma counts as the decimal mark, so "peso 12,5" sets 12.5 kg; a bad number changes
        // neither the weight nor the stability.
        const double kg = QString(resto).replace(u',', u'.').toDouble(&ok);
        if (ok) {
            pesoKg = kg;
            estavel = cmd == QLatin1String("peso");
        }
        return ok;
    }
    if (cmd == QLatin1String("estavel"))
        return estavel = true;
    if (cmd == QLatin1String("oscilando"))
        return !(estavel = false);
    if (cmd == QLatin1String("silencio"))
        return !(transmitindo = false);
    if (cmd == QLatin1String("fluxo"))
        return transmitindo = true;
    if (cmd == QLatin1String("intervalo")) {
        const int ms = resto.toInt(&ok);
        if (ok && ms > 0)
            intervaloMs = ms;
        return ok && ms > 0;
    }
    // An empty template is refused, so "formato" alone returns false.
    if (cmd == QLatin1String("formato") && !resto.isEmpty()) {
        modelo = resto;
        return true;
    }
    if (cmd == QLatin1String("ruido")) {
        // "ruido" with nothing after it clears the noise.
        ruido = resto.toLatin1();
        return true;
    }
    if (cmd == QLatin1String("pedacos")) {
        const int n = resto.toInt(&ok);
        if (ok && n > 0)
            pedacos = n;
        return ok && n > 0;
    }
    return false;
}

QString BalancaSimulada::ajudaOpcoes(const BalancaSimulada &padrao)
{
    // Each %n is filled in order by the .arg calls below, from the fields of padrao.
    return QStringLiteral("  --formato T     message body template: {EST} {G:n} {KG:d} (default %1)\n"
                          "  --inicio N      start character code, 0 = none (default %2)\n"
                          "  --fim N         end character code, 0 = none (default %3)\n"
                          "  --estavel C     stability character when steady (default %4)\n"
                          "  --oscilando C   stability character when unsteady (default %5)\n"
                          "  --peso KG       weight shown at start (default %6)\n"
                          "  --intervalo MS  one message every MS milliseconds (default %7)\n"
                          "  --silencio      start without sending weights\n"
                          "  --ruido T       send the text T before every message (noise between frames)\n"
                          "  --pedacos N     write every message in N pieces (frames split across reads)\n")
        .arg(padrao.modelo)
        .arg(padrao.inicio)
        .arg(padrao.fim)
        .arg(padrao.charEstavel)
        .arg(padrao.charOscilando)
        .arg(padrao.pesoKg)
        .arg(padrao.intervaloMs);
}

QString BalancaSimulada::ajudaComandos()
{
    return QStringLiteral("  peso KG (steady) | movendo KG (unsteady) | estavel | oscilando | silencio | fluxo |\n"
                          "  intervalo MS | formato T | ruido [T] | pedacos N\n");
}
