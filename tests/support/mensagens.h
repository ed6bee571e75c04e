#pragma once
// Operator messages during a test: each is answered OK and its text kept while the capture lives; the
// handler before it comes back when it goes, also when an assertion ends the test early.

#include "platform/messages.h"

#include <QStringList>

class MensagensCapturadas {
public:
    MensagensCapturadas()
        : m_anterior(pa::setMessageHandler([this](const pa::OperatorMessage &m) {
              textos << m.text;
              return true;
          }))
    {
    }
    ~MensagensCapturadas() { pa::setMessageHandler(m_anterior); }
    MensagensCapturadas(const MensagensCapturadas &) = delete;
    MensagensCapturadas &operator=(const MensagensCapturadas &) = delete;

    QStringList textos;

private:
    pa::MessageHandler m_anterior;
};
