#include "servico.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>

namespace servico {

namespace {

// Ready at the first window shown: the station, or the message that stands in its place (a clock too
// far from the server's waits for the operator, and must not be taken for a start that hangs).
class Pronto : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *obj, QEvent *e) override
    {
        if (e->type() == QEvent::Show && obj->isWidgetType() && static_cast<QWidget *>(obj)->isWindow()) {
            sd_notify(0, "READY=1");
            qApp->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

} // namespace

void acompanha()
{
    if (qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"))
        return;
    qApp->installEventFilter(new Pronto(qApp));
    uint64_t limite = 0;
    if (sd_watchdog_enabled(0, &limite) <= 0 || limite == 0)
        return;
    // Twice per period, as the service manager advises: one late tick is not a frozen station.
    auto *vigia = new QTimer(qApp);
    vigia->setInterval(int(std::max<uint64_t>(1, limite / 2000)));
    QObject::connect(vigia, &QTimer::timeout, [] { sd_notify(0, "WATCHDOG=1"); });
    vigia->start();
    sd_notify(0, "WATCHDOG=1");
}

} // namespace servico
