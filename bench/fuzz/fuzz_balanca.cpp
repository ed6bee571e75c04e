// Fuzzes the scale decoder and the serial packet framer with arbitrary settings and streams.
// Checked beyond the sanitizers: the decoder always holds a finite weight and its frame buffer stays
// bounded; the framer's packets never carry its texts or exceed the size limit, its buffer stays
// bounded, and how the stream is chunked does not change what comes out.

#include "peripherals/balanca.h"
#include "peripherals/packet_framer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Aborting makes libFuzzer record the input as a crash, with the broken invariant printed just
// before.
void falha(const char *o_que)
{
    std::fprintf(stderr, "invariant broken: %s\n", o_que);
    std::abort();
}

// One draw in eight takes any 16-bit value; the rest stay inside [min, max].
qint16 pequenoOuQualquer(FuzzedDataProvider &d, qint16 min, qint16 max)
{
    // Mostly plausible settings, sometimes anything a misconfigured station could hold.
    if (d.ConsumeIntegralInRange<int>(0, 7) == 0)
        return d.ConsumeIntegral<qint16>();
    return d.ConsumeIntegralInRange<qint16>(min, max);
}

QString texto(const std::string &s, bool latin1)
{
    // The same fuzzer bytes reach the decoder either as Latin-1, one character per byte, or as
    // UTF-8, where invalid sequences become replacement characters.
    return latin1 ? QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()))
                  : QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The settings are consumed in a fixed order from the start of the input, so reordering these
// calls changes what every stored corpus input means.
void configura(FuzzedDataProvider &d, TBalanca &b)
{
    b.setPosicaoCaracterEstabilizacao(pequenoOuQualquer(d, -1, 20));
    b.setCaracterPesoEstavel(QString::fromLatin1(d.ConsumeBytesAsString(d.ConsumeIntegralInRange<size_t>(0, 2)).c_str()));
    b.setPosicaoInicioPeso(pequenoOuQualquer(d, -1, 20));
    b.setTamanhoPeso(pequenoOuQualquer(d, -1, 12));
    b.setCasasDecimaisPeso(pequenoOuQualquer(d, -2, 6));
    b.setUtilizaEstabilizacaoBalanca(pequenoOuQualquer(d, 0, 1));
    b.setQuantidadeVerificacoesPeso(pequenoOuQualquer(d, -1, 4));
    b.setUtilizaProtocoloPrt1(d.ConsumeBool());
    // Half the inputs force capture protocol 2 and, on the next line, start character 2, so that
    // combination is exercised well beyond its share of random draws.
    b.setProtocoloCapturaPeso(d.ConsumeBool() ? 2 : pequenoOuQualquer(d, 0, 3));
    b.setCaracterInicioString(d.ConsumeBool() ? 2 : d.ConsumeIntegral<qint32>());
    b.setTamanhoBuffer(pequenoOuQualquer(d, -1, 30));
    b.setFormaEnvioPeso(pequenoOuQualquer(d, 0, 1));
    b.setPosicaoInicioIndicadorPesagem(pequenoOuQualquer(d, -1, 10));
    if (d.ConsumeBool())
        b.setSeparadorDecimal(u'.');
}

void verificaBalanca(const TBalanca &b)
{
    if (!std::isfinite(b.Peso()))
        falha("weight not finite");
}

void verificaPacote(const PacketFramer &f, const QByteArray &p)
{
    if (p.isEmpty() || p.size() > f.maxPacketSize())
        falha("packet empty or over the limit");
    if (!f.stopText().isEmpty() && p.contains(f.stopText()))
        falha("packet holds the stop text");
    // The start text is checked only when a stop text is set as well.
    if (!f.startText().isEmpty() && !f.stopText().isEmpty() && p.contains(f.startText()))
        falha("packet holds the start text");
}

void mostra(const char *nome, const QList<QByteArray> &pacotes, quint64 descartados)
{
    std::fprintf(stderr, "%s (%llu dropped):", nome, static_cast<unsigned long long>(descartados));
    for (const QByteArray &p : pacotes)
        std::fprintf(stderr, " %s", p.toHex().constData());
    std::fprintf(stderr, "\n");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider d(data, size);

    TBalanca balanca;
    configura(d, balanca);

    const QByteArray inicio = QByteArray::fromStdString(d.ConsumeBytesAsString(d.ConsumeIntegralInRange<size_t>(0, 3)));
    const QByteArray fim = QByteArray::fromStdString(d.ConsumeBytesAsString(d.ConsumeIntegralInRange<size_t>(0, 3)));
    const qsizetype maximo = d.ConsumeIntegralInRange<qsizetype>(1, 64);
    PacketFramer framer(inicio, fim, maximo);
    const bool latin1 = d.ConsumeBool();

    QList<QByteArray> pacotes;
    QByteArray fluxo;
    // Op 0 hands raw text to the decoder, op 1 lets it cut a frame first, and ops 2 and 3 feed the
    // framer; op 3 also decodes each packet as a weight.
    while (d.remaining_bytes() > 0) {
        const int op = d.ConsumeIntegralInRange<int>(0, 3);
        const std::string pedaco = d.ConsumeRandomLengthString(96);
        switch (op) {
        case 0:
            balanca.processarString(texto(pedaco, latin1));
            verificaBalanca(balanca);
            break;
        case 1: {
            // A buffer size of 0 stands for a 25-character frame, so with `TamanhoBuffer` 0 a
            // frame must be 25 long; with a negative size the length check below is skipped.
            const qint64 l = balanca.TamanhoBuffer() == 0 ? 25 : balanca.TamanhoBuffer();
            const std::optional<QString> quadro = balanca.geraStringLeitura(texto(pedaco, latin1));
            if (quadro) {
                if (balanca.StringSerial().size() > balanca.limiteStringSerial())
                    falha("frame buffer over its limit");
                if (l > 0 && !quadro->isEmpty() && quadro->size() != l)
                    falha("frame of the wrong length");
                balanca.processarString(*quadro);
                verificaBalanca(balanca);
            } else if (balanca.StringSerial().size() >= l) {
                falha("no frame search with a full buffer");
            }
            break;
        }
        default: {
            const QByteArray bytes = QByteArray::fromStdString(pedaco);
            fluxo += bytes;
            // Each packet is checked as it is delivered, before the next chunk can change the
            // framer's state.
            framer.feed(bytes, [&](const QByteArray &p) {
                verificaPacote(framer, p);
                pacotes.append(p);
                if (op == 3) {
                    balanca.processarString(QString::fromLatin1(p));
                    verificaBalanca(balanca);
                }
            });
            // The buffer bound is checked after every chunk, not just at the end, so growth that a
            // later packet would clear still fails.
            if (framer.buffered() > framer.bufferBound())
                falha("framer buffer over its bound");
            break;
        }
        }
    }

    // The same stream in one piece, and byte by byte, frames the same way (the no-text mode hands
    // chunks over as they come, so only it depends on the chunking).
    if (!inicio.isEmpty() || !fim.isEmpty()) {
        // Prints the settings and the whole stream in hex, then both packet lists, so a failing
        // case can be replayed by hand.
        const auto conta = [&](const char *o_que, const QList<QByteArray> &outros, quint64 descartados) {
            std::fprintf(stderr, "start %s stop %s max %lld stream %s\n", inicio.toHex().constData(),
                         fim.toHex().constData(), static_cast<long long>(maximo), fluxo.toHex().constData());
            mostra("chunked", pacotes, framer.droppedPackets());
            mostra(o_que, outros, descartados);
        };
        PacketFramer inteiro(inicio, fim, maximo);
        const QList<QByteArray> deUmaVez = inteiro.feed(fluxo);
        // Feeding the whole stream at once must also leave the same bytes buffered, not only the
        // same packets and drop count.
        if (deUmaVez != pacotes || inteiro.droppedPackets() != framer.droppedPackets()
            || inteiro.buffered() != framer.buffered()) {
            conta("whole", deUmaVez, inteiro.droppedPackets());
            falha("chunking changed the packets");
        }
        PacketFramer aosBytes(inicio, fim, maximo);
        QList<QByteArray> umAUm;
        // Each one-byte feed returns the packets it completed, and these are appended in order to
        // compare with the chunked run.
        for (char c : fluxo)
            umAUm += aosBytes.feed(QByteArray(1, c));
        if (umAUm != pacotes || aosBytes.droppedPackets() != framer.droppedPackets()) {
            conta("byte-wise", umAUm, aosBytes.droppedPackets());
            falha("byte-wise feeding changed the packets");
        }
    }
    return 0;
}
