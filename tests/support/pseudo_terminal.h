#pragma once
// A pseudo-terminal standing in for a serial device: the test writes what the device sends on the
// master side; the station opens the slave path as its port.

#include <QByteArray>
#include <QString>

class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool ok() const { return m_master >= 0; }
    QString path() const { return m_path; } // the slave device, e.g. /dev/pts/7
    // Sends bytes as the device would (never blocks; what does not fit is dropped).
    void send(const QByteArray &bytes);
    // Bytes the station wrote to the device so far.
    QByteArray received();

private:
    int m_master = -1;
    int m_slave = -1; // kept open so the master never sees a hang-up between the station's opens
    QString m_path;
};
