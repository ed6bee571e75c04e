// The serial packet framer: packets between start and stop texts, whatever the chunking of the stream.

#include "peripherals/packet_framer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Feeds each chunk to the framer in order and joins every packet it returns, so the whole stream's
// result can be compared with a single list.
QList<QByteArray> alimenta(PacketFramer &f, const std::vector<QByteArray> &pedacos)
{
    QList<QByteArray> r;
    for (const QByteArray &p : pedacos)
        r += f.feed(p);
    return r;
}

struct Caso {
    const char *nome;
    QByteArray inicio, fim;
    std::vector<QByteArray> pedacos;
    QList<QByteArray> esperado;
    // The expected droppedPackets() count after the whole stream. In "start a prefix of the stop",
    // the "<" before B opens a new packet and drops "A" (count 1), while "<>" closes B.
    quint64 descartados;
};

} // namespace

TEST(PacketFramer, Framing)
{
    const QByteArray stx("\x02"), etx("\x03");
    // Each case gives the start text, the stop text, the chunks as they arrive, the packets
    // expected in order, and the drop count.
    const std::vector<Caso> casos = {
        {"one packet", stx, etx, {"\x02" "ABC\x03"}, {"ABC"}, 0},
        {"split across chunks", stx, etx, {"\x02" "A", "B", "C\x03" "\x02", "D\x03"}, {"ABC", "D"}, 0},
        {"multi-byte texts split inside", "<<", ">>", {"<", "<AB", "C>", ">x<", "<D>>"}, {"ABC", "D"}, 0},
        {"garbage between packets", stx, etx, {"xx\x02" "A\x03yy\x03zz\x02" "B\x03" "zz"}, {"A", "B"}, 0},
        {"stop before any start", stx, etx, {"\x03\x03" "\x02" "A\x03"}, {"A"}, 0},
        {"missing stop: the new start wins", stx, etx, {"\x02" "AAA", "\x02" "BBB\x03"}, {"BBB"}, 1},
        {"empty packet not delivered", stx, etx, {"\x02\x03\x02" "A\x03"}, {"A"}, 0},
        {"same start and stop", "|", "|", {"|A||B|", "|C", "|"}, {"A", "B", "C"}, 0},
        {"start a prefix of the stop", "<", "<>", {"<A<B<>", "<C<", ">"}, {"B", "C"}, 1},
        {"stop only", "", "\r", {"A\rB", "\r\rC"}, {"A", "B"}, 0},
        {"stop only, two bytes split", "", "\r\n", {"A\r", "\nB\r\n"}, {"A", "B"}, 0},
        {"start only: a packet ends at the next start", stx, "", {"xx\x02" "A\x02", "B", "\x02"}, {"A", "B"}, 0},
        {"neither: chunks as they come", "", "", {"AB", "", "C"}, {"AB", "C"}, 0},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nome);
        PacketFramer f(c.inicio, c.fim);
        EXPECT_EQ(alimenta(f, c.pedacos), c.esperado);
        EXPECT_EQ(f.droppedPackets(), c.descartados);

        // The same stream byte by byte gives the same packets.
        QByteArray fluxo;
        for (const QByteArray &p : c.pedacos)
            fluxo += p;
        // With neither text, each chunk is a packet by itself. Splitting into bytes would change
        // the packets, so those cases skip the byte-by-byte replay.
        if (c.inicio.isEmpty() && c.fim.isEmpty())
            continue;
        PacketFramer g(c.inicio, c.fim);
        std::vector<QByteArray> bytes;
        for (char ch : fluxo)
            bytes.push_back(QByteArray(1, ch));
        // The replay catches start or stop texts split across feed calls, such as "<" and "<AB"
        // making up "<<".
        EXPECT_EQ(alimenta(g, bytes), c.esperado);
    }
}

// With only a start text, the last packet stays buffered until another start arrives or flush() is
// called.
TEST(PacketFramer, StartOnlyFlush)
{
    PacketFramer f("\x02", "");
    EXPECT_EQ(f.feed("\x02" "A\x02" "B"), QList<QByteArray>{"A"});
    // flush() hands over the pending "B" and leaves nothing buffered, so a second flush returns an
    // empty array.
    EXPECT_EQ(f.flush(), "B");
    EXPECT_EQ(f.buffered(), 0);
    EXPECT_EQ(f.flush(), QByteArray());
    // After the flush the framer is outside a packet, so "C" is dropped as it comes before any
    // start.
    EXPECT_EQ(f.feed("C\x02" "D\x02"), QList<QByteArray>{"D"});
}

TEST(PacketFramer, PacketSizeLimit)
{
    // The third argument caps the packet size. Exactly 8 bytes ("12345678") is delivered, while 9
    // bytes is discarded and counted as dropped.
    PacketFramer f("<", ">", 8);
    EXPECT_EQ(f.feed("<12345678>"), QList<QByteArray>{"12345678"});
    EXPECT_EQ(f.feed("<123456789>"), QList<QByteArray>{});
    EXPECT_EQ(f.droppedPackets(), 1u);
    EXPECT_EQ(f.feed("<ok>"), QList<QByteArray>{"ok"});

    // An overlong packet still ends at its stop or at a new start, however the bytes arrive.
    for (const QByteArray &fluxo : {QByteArray("<123456789>x<ok>"), QByteArray("<1234567890<ok>")}) {
        SCOPED_TRACE(fluxo.toStdString());
        PacketFramer inteiro("<", ">", 8), aosBytes("<", ">", 8);
        EXPECT_EQ(inteiro.feed(fluxo), QList<QByteArray>{"ok"});
        QList<QByteArray> r;
        for (char c : fluxo)
            r += aosBytes.feed(QByteArray(1, c));
        EXPECT_EQ(r, QList<QByteArray>{"ok"});
        EXPECT_EQ(inteiro.droppedPackets(), 1u);
        EXPECT_EQ(aosBytes.droppedPackets(), 1u);
    }

    // Stop only: an overlong line is skipped up to its stop, the next line is whole.
    PacketFramer g("", "\n", 8);
    // The 10-byte line is already over the 8-byte cap, so nothing comes out even though its stop
    // has not arrived yet.
    EXPECT_EQ(g.feed("0123456789"), QList<QByteArray>{});
    EXPECT_EQ(g.feed("abc\nnext\n"), QList<QByteArray>{"next"});
    EXPECT_EQ(g.droppedPackets(), 1u);
}

TEST(PacketFramer, HugeInputStaysBounded)
{
    const QByteArray lixo(8 * 1024 * 1024, 'x');
    struct Modo {
        QByteArray inicio, fim;
        QByteArray abre; // what puts the framer inside a packet
    };
    // The last mode opens nothing first, so all the garbage comes before any start text.
    for (const Modo &m : {Modo{"\x02", "\x03", "\x02"}, Modo{"", "\r\n", ""}, Modo{"\x02", "", "\x02"},
                          Modo{"\x02", "\x03", ""}}) {
        SCOPED_TRACE(m.inicio.toHex().toStdString() + "/" + m.fim.toHex().toStdString() + "/" + m.abre.toHex().toStdString());
        PacketFramer f(m.inicio, m.fim);
        f.feed(m.abre);
        EXPECT_TRUE(f.feed(lixo).isEmpty());
        // buffered() must stay within bufferBound() after 8 MiB with no stop, whether or not a
        // packet was open.
        EXPECT_LE(f.buffered(), f.bufferBound());
        // Byte by byte, the same bound holds and the search does not start over for every byte.
        for (int i = 0; i < 200000; ++i)
            f.feed(QByteArrayView("y", 1).toByteArray());
        EXPECT_LE(f.buffered(), f.bufferBound());
        // The stream recovers with the next proper packet.
        QByteArray pacote = m.inicio + "GOOD" + m.fim;
        if (m.inicio.isEmpty())
            pacote = m.fim + pacote; // end the skipped line first
        QList<QByteArray> r = f.feed(pacote);
        if (!m.fim.isEmpty() || !m.inicio.isEmpty()) {
            // With only a start text, "GOOD" ends only at a later start, so flush() is needed to
            // get it out.
            if (m.fim.isEmpty())
                r += f.flush();
            EXPECT_EQ(r, QList<QByteArray>{"GOOD"});
        }
    }
}

TEST(PacketFramer, ChangingTextsStartsOver)
{
    PacketFramer f("\x02", "\x03");
    f.feed("\x02" "half");
    // Changing the stop text discards the half packet. After that "\x03" is ordinary data before
    // the start, and "\r" closes "A".
    f.setStopText("\r");
    EXPECT_EQ(f.buffered(), 0);
    EXPECT_EQ(f.feed("\x03\x02" "A\r"), QList<QByteArray>{"A"});
}
