#pragma once
// Scale message decoder (unit U_RotinaBalanca): turns the texts a scale sends into a weight and a
// stability flag, and cuts frames out of the unframed stream of a network scale. It knows nothing of
// ports; the reading thread owns one instance and feeds it one message at a time.
//
// Nothing here raises to the caller: a message that cannot be used leaves the previous weight and
// stability in place, so Peso always holds a finite number.

#include <QChar>
#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <optional>

class TBalanca {
public:
    TBalanca();

    // Decodes one message; afterwards Peso, PesoEstavel and StringProcessada describe it.
    void processarString(const QVariant &mensagem);

    // Appends a received chunk to the frame buffer and cuts the next frame out of it: a frame is the
    // TamanhoBuffer characters (25 when it is 0) that follow the start character CaracterInicioString.
    // std::nullopt: the buffer is still shorter than one frame and no frame was assigned (the caller's
    // variable keeps its value); otherwise the frame, which may be empty.
    std::optional<QString> geraStringLeitura(const QString &pedaco);
    // The same with the caller's receiving variable: assigned only when a frame was cut (see above).
    void geraStringLeitura(const QString &pedaco, QString &receptor);
    // For a scale that streams its weight: appends the chunk, cuts every complete frame out of the
    // buffer and returns the newest one, std::nullopt when none was completed. A frame split across
    // chunks is completed by the chunk that brings its end; what lies between frames is dropped.
    std::optional<QString> geraUltimaStringLeitura(const QString &pedaco);
    // Forgets the frame buffer: a new weighing reads only what the scale sends from then on.
    void limpaStringSerial() { FStringSerial.clear(); }

    // Settings (read and written as they are).
    qint16 PosicaoCaracterEstabilizacao() const { return FPosicaoCaracterEstabilizacao; }
    void setPosicaoCaracterEstabilizacao(qint16 v) { FPosicaoCaracterEstabilizacao = v; }
    QString CaracterPesoEstavel() const { return FCaracterPesoEstavel; }
    void setCaracterPesoEstavel(const QString &v) { FCaracterPesoEstavel = v; }
    qint16 PosicaoInicioPeso() const { return FPosicaoInicioPeso; }
    void setPosicaoInicioPeso(qint16 v) { FPosicaoInicioPeso = v; }
    qint16 TamanhoPeso() const { return FTamanhoPeso; }
    void setTamanhoPeso(qint16 v) { FTamanhoPeso = v; }
    qint16 CasasDecimaisPeso() const { return FCasasDecimaisPeso; }
    void setCasasDecimaisPeso(qint16 v) { FCasasDecimaisPeso = v; }
    qint16 UtilizaEstabilizacaoBalanca() const { return FUtilizaEstabilizacaoBalanca; }
    void setUtilizaEstabilizacaoBalanca(qint16 v) { FUtilizaEstabilizacaoBalanca = v; }
    qint16 QuantidadeVerificacoesPeso() const { return FQuantidadeVerificacoesPeso; }
    void setQuantidadeVerificacoesPeso(qint16 v) { FQuantidadeVerificacoesPeso = v; }
    bool StringProcessada() const { return FStringProcessada; }
    void setStringProcessada(bool v) { FStringProcessada = v; }
    bool UtilizaProtocoloPrt1() const { return FUtilizaProtocoloPrt1; }
    void setUtilizaProtocoloPrt1(bool v) { FUtilizaProtocoloPrt1 = v; }
    qint16 ProtocoloCapturaPeso() const { return FProtocoloCapturaPeso; }
    void setProtocoloCapturaPeso(qint16 v) { FProtocoloCapturaPeso = v; }
    qint32 CaracterInicioString() const { return FCaracterInicioString; }
    void setCaracterInicioString(qint32 v) { FCaracterInicioString = v; }
    // Day-based date-time of the last network read; kept for the caller, not used here.
    double UltimaLeituraBalanca() const { return FUltimaLeituraBalanca; }
    void setUltimaLeituraBalanca(double v) { FUltimaLeituraBalanca = v; }
    qint16 TamanhoBuffer() const { return FTamanhoBuffer; }
    void setTamanhoBuffer(qint16 v) { FTamanhoBuffer = v; }
    qint16 FormaEnvioPeso() const { return FFormaEnvioPeso; }
    void setFormaEnvioPeso(qint16 v) { FFormaEnvioPeso = v; }
    qint16 PosicaoInicioIndicadorPesagem() const { return FPosicaoInicioIndicadorPesagem; }
    void setPosicaoInicioIndicadorPesagem(qint16 v) { FPosicaoInicioIndicadorPesagem = v; }
    qint16 TamanhoIndicadorPesagem() const { return FTamanhoIndicadorPesagem; }
    void setTamanhoIndicadorPesagem(qint16 v) { FTamanhoIndicadorPesagem = v; }

    // The decimal separator of the process's number conversions (the plant's workstations use ',').
    // The setup copies the process-wide setting in here; the decoder itself reads no global state.
    QChar SeparadorDecimal() const { return FSeparadorDecimal; }
    void setSeparadorDecimal(QChar v) { FSeparadorDecimal = v; }

    // Results.
    long double Peso() const { return FPeso; }
    bool PesoEstavel() const { return FPesoEstavel; }

    // What the frame buffer holds now (diagnostics and tests).
    const QString &StringSerial() const { return FStringSerial; }
    // The most characters the frame buffer keeps after a frame search: the last 200, or one whole frame
    // with its start character when frames are longer than that.
    qsizetype limiteStringSerial() const;

private:
    QString ExtraiCaracterEstabilizacao(const QString &m) const;
    long double DivisorCasasDecimais() const;
    long double ExtraiPeso(const QString &m) const;
    long double ExtraiIndicadorPesagem(const QString &m);
    long double ExtraiPesoProtocolo2(const QString &m);

    // The number inside a field after its thousands and decimal marks are dropped, or nothing when the
    // field is not a plain run of digits (steps shared by the weight and the weighing indicator).
    std::optional<long double> numeroDoCampo(QString campo) const;
    // Conversion with the separator in force: leading and trailing spaces ignored, an optional sign,
    // digits with at most one separator; anything else, or a value out of range, fails.
    std::optional<long double> converte(const QString &texto) const;
    void rejeita();
    void processa(QString m);

    qint16 FPosicaoCaracterEstabilizacao = 0;
    QString FCaracterPesoEstavel;
    qint16 FPosicaoInicioPeso = 0;
    qint16 FTamanhoPeso = 0;
    qint16 FCasasDecimaisPeso = 0;
    qint16 FUtilizaEstabilizacaoBalanca = 0;
    qint16 FQuantidadeVerificacoesPeso = 0;
    long double FPesoAnterior = 0;
    long double FPesoAnteriorChecagem = 0;
    long double FPeso = 0;
    bool FPesoEstavel = false;
    bool FStringProcessada = false;
    bool FPesoEstavelAnterior = false;
    bool FUtilizaProtocoloPrt1 = false;
    qint16 FProtocoloCapturaPeso = 0;
    QString FStringSerial;
    qint32 FCaracterInicioString = 0;
    double FUltimaLeituraBalanca = 0;
    qint16 FTamanhoBuffer = 0;
    qint16 FFormaEnvioPeso = 0;
    qint16 FPosicaoInicioIndicadorPesagem = 0;
    qint16 FTamanhoIndicadorPesagem = 0;
    qint32 QuantidadeVezesPesoVerificado = 0;
    qint32 QuantidadeChecagemPeso = 0;
    long double vSeqPesagemAnterior = 0;
    QChar FSeparadorDecimal = u',';
};
