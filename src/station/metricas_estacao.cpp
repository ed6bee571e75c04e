/*
 * Mirrors the window's "executando" property into pa::metricas. It is read once when watching
 * starts, again on each change of that dynamic property, and set to false when the watcher, a
 * child of the window, is destroyed with it.
 */
#include "station/metricas_estacao.h"

#include "platform/metricas.h"

#include <QDynamicPropertyChangeEvent>
#include <QWidget>

namespace {

class Vigia : public QObject {
public:
    explicit Vigia(QWidget *janela) : QObject(janela), m_janela(janela)
    {
        janela->installEventFilter(this);
        pa::metricas::estacaoExecutando(janela->property("executando").toBool());
    }
    ~Vigia() override { pa::metricas::estacaoExecutando(false); }

protected:
    bool eventFilter(QObject *obj, QEvent *e) override
    {
        if (obj == m_janela && e->type() == QEvent::DynamicPropertyChange &&
            static_cast<QDynamicPropertyChangeEvent *>(e)->propertyName() == "executando")
            pa::metricas::estacaoExecutando(m_janela->property("executando").toBool());
        // Events pass through to the window untouched.
        return false;
    }

private:
    QWidget *m_janela;
};

} // namespace

void AcompanhaExecucaoNasMetricas(QWidget *janela) { new Vigia(janela); }
