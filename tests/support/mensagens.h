#pragma once
// Operator messages during a test: each is answered OK and kept while the capture lives, from
// whatever thread it comes (the reading and label threads tell their own); the handler before it
// comes back when it goes, also when an assertion ends the test early.

#include "platform/messages.h"

#include <QList>
#include <QStringList>

#include <mutex>

class MensagensCapturadas {
public:
    MensagensCapturadas()
        : m_anterior(pa::setMessageHandler([this](const pa::OperatorMessage &m) {
              std::lock_guard<std::mutex> g(m_mutex);
              m_lista << m;
              return true;
          }))
    {
    }
    ~MensagensCapturadas() { pa::setMessageHandler(m_anterior); }
    MensagensCapturadas(const MensagensCapturadas &) = delete;
    MensagensCapturadas &operator=(const MensagensCapturadas &) = delete;

    // The messages so far: a copy, since another thread may be adding to them.
    QList<pa::OperatorMessage> lista() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_lista;
    }
    QStringList textos() const
    {
        QStringList r;
        for (const pa::OperatorMessage &m : lista())
            r << m.text;
        return r;
    }
    void esquece()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_lista.clear();
    }

private:
    mutable std::mutex m_mutex;
    QList<pa::OperatorMessage> m_lista;
    pa::MessageHandler m_anterior;
};
