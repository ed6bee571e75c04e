#pragma once
// One of the project's simulators (tools/sim-*) run as a process beside the test, from the build's
// bin folder: the test reads the lines it prints and gives it commands on its standard input.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

class Simulador {
public:
    Simulador(const QString &programa, const QStringList &args);
    // Asks it to end ("sair" or `fim`), then kills it if it does not.
    ~Simulador();
    Simulador(const Simulador &) = delete;
    Simulador &operator=(const Simulador &) = delete;

    bool iniciou();
    // The next line it prints; empty when none came within the time limit (generous: the machine
    // may be loaded). Serves the window's thread while it waits.
    QString linha(int timeoutMs = 20000);
    // Reads lines until one starts with `inicio`, which it returns (empty when none came).
    QString aguardaLinha(const QString &inicio, int timeoutMs = 20000);
    void comando(const QByteArray &c);
    // The command that ends it (default "sair").
    void setComandoFim(const QByteArray &c) { m_fim = c; }

private:
    QProcess m_p;
    QByteArray m_fim = "sair";
};
