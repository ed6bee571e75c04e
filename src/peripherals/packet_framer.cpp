#include "peripherals/packet_framer.h"

#include <algorithm>

PacketFramer::PacketFramer(const QByteArray &startText, const QByteArray &stopText, qsizetype maxPacketSize)
    : m_start(startText), m_stop(stopText), m_max(std::max<qsizetype>(1, maxPacketSize))
{
}

void PacketFramer::setStartText(const QByteArray &text)
{
    m_start = text;
    clear();
}

void PacketFramer::setStopText(const QByteArray &text)
{
    m_stop = text;
    clear();
}

void PacketFramer::setMaxPacketSize(qsizetype size)
{
    m_max = std::max<qsizetype>(1, size);
    clear();
}

void PacketFramer::clear()
{
    m_buf.clear();
    m_scan = 0;
    m_inside = false;
    m_discarding = false;
}

qsizetype PacketFramer::bufferBound() const
{
    return m_max + std::max(m_start.size(), m_stop.size());
}

QList<QByteArray> PacketFramer::feed(const QByteArray &chunk)
{
    QList<QByteArray> packets;
    feed(chunk, [&packets](const QByteArray &p) { packets.append(p); });
    return packets;
}

void PacketFramer::feed(const QByteArray &chunk, const std::function<void(const QByteArray &)> &onPacket)
{
    // A huge chunk is taken a slice at a time, so the buffer never holds more than one slice beyond
    // its bound.
    for (qsizetype off = 0; off < chunk.size(); off += m_max) {
        const QByteArray slice = chunk.mid(off, m_max);
        if (m_start.isEmpty() && m_stop.isEmpty()) {
            deliver(slice, onPacket);
            continue;
        }
        m_buf.append(slice);
        process(onPacket);
    }
}

QByteArray PacketFramer::flush()
{
    if (m_start.isEmpty() || !m_stop.isEmpty() || !m_inside)
        return {};
    QByteArray packet = m_discarding || m_buf.size() > m_max ? QByteArray() : m_buf;
    clear();
    return packet;
}

void PacketFramer::deliver(const QByteArray &packet, const std::function<void(const QByteArray &)> &onPacket)
{
    if (packet.size() > m_max) {
        ++m_dropped;
        return;
    }
    if (!packet.isEmpty() && onPacket)
        onPacket(packet);
}

void PacketFramer::keepPossiblePrefix(qsizetype textSize)
{
    // Only the tail that could be the beginning of an awaited text is worth keeping.
    const qsizetype keep = textSize - 1;
    if (m_buf.size() > keep)
        m_buf.remove(0, m_buf.size() - keep);
    m_scan = 0;
}

bool PacketFramer::couldBegin(const QByteArray &text, qsizetype from, qsizetype to) const
{
    // An occurrence not yet complete has to run past the buffer's end, so only its last bytes count.
    from = std::max<qsizetype>({from, m_buf.size() - text.size() + 1, 0});
    to = std::min(to, m_buf.size() - 1);
    for (qsizetype p = from; p <= to; ++p)
        if (text.startsWith(QByteArrayView(m_buf).sliced(p)))
            return true;
    return false;
}

void PacketFramer::process(const std::function<void(const QByteArray &)> &onPacket)
{
    // m_scan: the searches resume there, so bytes already looked at are not searched again on every
    // chunk (a slow device sends one byte at a time). Every decision below is one that later bytes
    // cannot change, so the packets do not depend on how the stream was chunked.
    const auto rescanFrom = [this](qsizetype longest) { m_scan = std::max<qsizetype>(0, m_buf.size() - longest + 1); };
    const auto consume = [this](qsizetype n) {
        m_buf.remove(0, n);
        m_scan = 0;
    };
    const qsizetype longest = std::max(m_start.size(), m_stop.size());
    // Waiting for more bytes. Whatever they bring, the packet cannot end before the last longest - 1
    // bytes; when it is already longer than the limit, it is counted as dropped once and its bytes are
    // no longer kept, but it still ends where it would have ended, so what follows is framed as if it
    // had fitted.
    const auto overflow = [&]() {
        if (!m_discarding && m_buf.size() - (longest - 1) > m_max) {
            m_discarding = true;
            ++m_dropped;
        }
        if (m_discarding)
            keepPossiblePrefix(longest);
        else
            rescanFrom(longest);
    };

    if (m_start.isEmpty()) {
        // Stop text only: every stop ends a packet.
        for (;;) {
            const qsizetype s = m_buf.indexOf(m_stop, m_scan);
            if (s < 0)
                return overflow();
            if (!m_discarding)
                deliver(m_buf.left(s), onPacket);
            m_discarding = false;
            consume(s + m_stop.size());
        }
    }

    for (;;) {
        if (!m_inside) {
            const qsizetype i = m_buf.indexOf(m_start, m_scan);
            if (i < 0)
                return keepPossiblePrefix(m_start.size());
            consume(i + m_start.size());
            m_inside = true;
        }

        if (m_stop.isEmpty()) {
            // Start text only: the next start ends the packet and begins the next one.
            const qsizetype n = m_buf.indexOf(m_start, m_scan);
            if (n < 0)
                return overflow();
            if (!m_discarding)
                deliver(m_buf.left(n), onPacket);
            m_discarding = false;
            consume(n);
            m_inside = false;
            continue;
        }

        const qsizetype s = m_buf.indexOf(m_stop, m_scan);
        const qsizetype n = m_buf.indexOf(m_start, m_scan);
        if (n >= 0 && (s < 0 || n < s)) {
            // A stop still arriving could begin at or before this start and would then end the packet.
            if (s < 0 && couldBegin(m_stop, 0, n))
                return overflow();
            // A new start before this packet's stop: the stop was lost, and the packet with it.
            if (n > 0 && !m_discarding)
                ++m_dropped;
            m_discarding = false;
            consume(n + m_start.size());
            continue;
        }
        if (s < 0)
            return overflow();
        // A start still arriving could begin before this stop and would then restart the packet.
        if (couldBegin(m_start, 0, s - 1))
            return overflow();
        if (!m_discarding)
            deliver(m_buf.left(s), onPacket);
        m_discarding = false;
        consume(s + m_stop.size());
        m_inside = false;
    }
}
