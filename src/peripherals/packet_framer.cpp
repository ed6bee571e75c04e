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
    QByteArray packet = m_buf.size() <= m_max ? m_buf : QByteArray();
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

void PacketFramer::keepPossiblePrefix(const QByteArray &text)
{
    // Only the tail that could be the beginning of the awaited text is worth keeping.
    const qsizetype keep = text.size() - 1;
    if (m_buf.size() > keep)
        m_buf.remove(0, m_buf.size() - keep);
    m_scan = 0;
}

void PacketFramer::process(const std::function<void(const QByteArray &)> &onPacket)
{
    // m_scan: the searches for start and stop texts resume there, so bytes already looked at are not
    // searched again on every chunk (a slow device sends one byte at a time).
    const auto rescanFrom = [this](qsizetype longest) { m_scan = std::max<qsizetype>(0, m_buf.size() - longest + 1); };
    const auto consume = [this](qsizetype n) {
        m_buf.remove(0, n);
        m_scan = 0;
    };

    if (m_start.isEmpty()) {
        // Stop text only.
        for (;;) {
            const qsizetype s = m_buf.indexOf(m_stop, m_scan);
            if (s < 0) {
                if (!m_discarding && m_buf.size() - (m_stop.size() - 1) > m_max) {
                    m_discarding = true;
                    ++m_dropped;
                }
                if (m_discarding)
                    keepPossiblePrefix(m_stop);
                else
                    rescanFrom(m_stop.size());
                return;
            }
            if (!m_discarding)
                deliver(m_buf.left(s), onPacket);
            m_discarding = false;
            consume(s + m_stop.size());
        }
    }

    const QByteArray &end = m_stop.isEmpty() ? m_start : m_stop;
    const qsizetype longest = std::max(m_start.size(), m_stop.size());
    for (;;) {
        if (!m_inside) {
            const qsizetype i = m_buf.indexOf(m_start, m_scan);
            if (i < 0) {
                keepPossiblePrefix(m_start);
                return;
            }
            consume(i + m_start.size());
            m_inside = true;
        }
        const qsizetype s = m_buf.indexOf(end, m_scan);
        if (!m_stop.isEmpty()) {
            const qsizetype n = m_buf.indexOf(m_start, m_scan);
            if (n >= 0 && (s < 0 || n < s)) {
                // A new start before this packet's stop: the stop was lost, so was the packet.
                if (n > 0)
                    ++m_dropped;
                consume(n + m_start.size());
                continue;
            }
        }
        if (s < 0) {
            if (m_buf.size() - (end.size() - 1) > m_max) {
                ++m_dropped;
                m_inside = false;
                keepPossiblePrefix(m_start);
            } else {
                rescanFrom(longest);
            }
            return;
        }
        deliver(m_buf.left(s), onPacket);
        // Start-only mode: the next packet's start is left in place to be found again.
        consume(m_stop.isEmpty() ? s : s + m_stop.size());
        m_inside = false;
    }
}
