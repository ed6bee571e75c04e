#include "production/monitor_log.h"

#include <QStringView>

#include <array>

pa::log::Level nivelMonitoragem(const QString &linha)
{
    using pa::log::Level;
    // Most lines are per-box steps: a few substring searches of a short line decide.
    static constexpr std::array<QStringView, 5> falhas = {u"falh", u"perdid", u"perdeu", u"interromp", u"exce"};
    static constexpr std::array<QStringView, 3> conexoes = {u"conex", u"conect", u"restabelec"};
    if (linha.startsWith(u"ERRO", Qt::CaseInsensitive) || linha.contains(u"ERROR_"))
        return Level::Warning;
    for (QStringView f : falhas)
        if (linha.contains(f, Qt::CaseInsensitive))
            return Level::Warning;
    for (QStringView c : conexoes)
        if (linha.contains(c, Qt::CaseInsensitive))
            return Level::Info;
    return Level::Debug;
}

void registraMonitoragem(const QString &linha)
{
    const pa::log::Level nivel = nivelMonitoragem(linha);
    if (pa::log::enabled(nivel))
        pa::log::write(nivel, linha);
}
