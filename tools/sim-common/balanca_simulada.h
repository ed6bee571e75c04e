#pragma once
// A simulated scale: the weight it shows, whether it is steady, and how it writes a message.
//
// The message body comes from a template whose tokens are replaced for every message:
//   {EST}   the stability character (--estavel, default 'E'; --oscilando, default 'O', while unsteady)
//   {G:n}   the weight in grams, zero-padded to n digits (a minus sign first when negative)
//   {KG:d}  the weight in kilograms with d decimals and '.' as the decimal mark
// Everything else is literal. The body goes between the start and end characters (codes; 0 = none).
// The default "{EST}{G:7}" between STX and ETX is the demo station's scale: E0020450 = 20.450 kg.
//
// To reproduce what real lines do, a message can be preceded by noise (bytes that belong to no
// message, as a noisy cable or a scale's own status lines give) and sent in several pieces, as a
// slow port or network delivers it.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct BalancaSimulada {
    QString modelo = QStringLiteral("{EST}{G:7}");
    int inicio = 2;
    int fim = 3;
    QChar charEstavel = u'E';
    QChar charOscilando = u'O';
    double pesoKg = 0;
    bool estavel = true;
    bool transmitindo = true;
    int intervaloMs = 200;
    QByteArray ruido;   // sent before every message
    int pedacos = 1;    // each message (with its noise) in this many writes

    QByteArray mensagem() const;
    // What one transmission writes: the noise and the message, cut into `pedacos` pieces.
    QList<QByteArray> envio() const;

    // Takes the options it knows from args (removing them): --formato T, --inicio N, --fim N,
    // --estavel C, --oscilando C, --peso KG, --intervalo MS, --silencio, --ruido T, --pedacos N.
    // False with *erro on a bad value.
    bool opcoes(QStringList &args, QString *erro);

    // One command line: "peso KG" (steady), "movendo KG" (unsteady), "estavel", "oscilando",
    // "silencio", "fluxo", "intervalo MS", "formato T", "ruido [T]", "pedacos N". Returns false when
    // the line is not a scale command (the caller may know it).
    bool comando(const QString &linha);

    // The options' help, with the defaults of `padrao`.
    static QString ajudaOpcoes(const BalancaSimulada &padrao);
    static QString ajudaComandos();
};
