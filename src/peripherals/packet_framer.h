#pragma once
// Cuts the byte stream of a serial device into packets between a start text and a stop text, as the
// code reader and the scale send them. Packets are delivered without their start and stop texts.
//
// Which texts are set decides how the stream is cut:
//   start and stop: a packet is what lies between a start and the next stop. Bytes outside are
//                   garbage and dropped. A new start before the stop means the previous packet lost
//                   its stop: that partial packet is dropped and the new one is read.
//   stop only:      a packet is what lies between two stops (or the stream's beginning and a stop).
//   start only:     a packet is what lies between two starts; the last one stays pending until the
//                   next start arrives or the caller, seeing the line quiet, hands it over with flush().
//   neither:        every chunk is a packet as it arrived (in pieces of maxPacketSize() when longer).
// Empty packets are not delivered. With a text set, how the stream is split
// into chunks never changes the packets.
// The buffer is bounded: a packet longer than maxPacketSize() is dropped (counted once, its bytes not
// kept, the framing goes on at its end), and while waiting for a start only a possible partial start
// text is kept, so between calls the framer never holds more than bufferBound() bytes.

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <functional>

class PacketFramer {
public:
    static constexpr qsizetype DefaultMaxPacketSize = 4096;

    explicit PacketFramer(const QByteArray &startText = {}, const QByteArray &stopText = {},
                          qsizetype maxPacketSize = DefaultMaxPacketSize);

    // Changing a text or the size limit starts over with an empty buffer.
    void setStartText(const QByteArray &text);
    void setStopText(const QByteArray &text);
    void setMaxPacketSize(qsizetype size);
    const QByteArray &startText() const { return m_start; }
    const QByteArray &stopText() const { return m_stop; }
    qsizetype maxPacketSize() const { return m_max; }

    // Feeds one received chunk; every packet it completes goes to onPacket, in stream order.
    void feed(const QByteArray &chunk, const std::function<void(const QByteArray &)> &onPacket);
    QList<QByteArray> feed(const QByteArray &chunk);

    // Start-only mode: the pending packet after the last start, handed over now (empty when none).
    QByteArray flush();
    // Start-only mode: a packet has begun and waits for the next start (or a flush).
    bool hasPending() const { return !m_start.isEmpty() && m_stop.isEmpty() && m_inside; }
    // Forgets everything buffered (a port reopened, buffers cleared).
    void clear();

    qsizetype buffered() const { return m_buf.size(); }
    // Packets dropped for being too long or for losing their stop text.
    quint64 droppedPackets() const { return m_dropped; }
    // Upper bound of buffered() between calls, whatever the stream.
    qsizetype bufferBound() const;

private:
    void process(const std::function<void(const QByteArray &)> &onPacket);
    void keepPossiblePrefix(qsizetype textSize);
    bool couldBegin(const QByteArray &text, qsizetype from, qsizetype to) const;
    void deliver(const QByteArray &packet, const std::function<void(const QByteArray &)> &onPacket);

    QByteArray m_start;
    QByteArray m_stop;
    qsizetype m_max;
    QByteArray m_buf;
    qsizetype m_scan = 0;      // delimiter searches resume here: earlier bytes were already searched
    bool m_inside = false;     // m_buf holds a packet's bytes (its start text already consumed)
    bool m_discarding = false; // the current packet went over the limit: its bytes are skipped up to its end
    quint64 m_dropped = 0;
};
