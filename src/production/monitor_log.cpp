#include "production/monitor_log.h"

#include <QVarLengthArray>

#include <array>
#include <string_view>

pa::log::Level nivelMonitoragem(const QString &linha)
{
    using pa::log::Level;
    // Thousands of lines a second pass here, nearly all of them per-box steps: the line is folded to
    // lower-case ASCII once (other characters become '?'; every key word is ASCII) and searched as bytes.
    QVarLengthArray<char, 256> minusculas(linha.size());
    for (qsizetype i = 0; i < linha.size(); ++i) {
        const char16_t c = linha[i].unicode();
        minusculas[i] = c < 0x80 ? char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) : '?';
    }
    const std::string_view texto(minusculas.data(), size_t(minusculas.size()));
    auto tem = [&](std::string_view palavra) { return texto.find(palavra) != std::string_view::npos; };

    static constexpr std::array<std::string_view, 6> falhas = {"error_", "falh", "perdid", "perdeu", "interromp", "exce"};
    static constexpr std::array<std::string_view, 3> conexoes = {"conex", "conect", "restabelec"};
    if (texto.starts_with("erro"))
        return Level::Warning;
    for (std::string_view f : falhas)
        if (tem(f))
            return Level::Warning;
    for (std::string_view c : conexoes)
        if (tem(c))
            return Level::Info;
    return Level::Debug;
}

void registraMonitoragem(const QString &linha)
{
    const pa::log::Level nivel = nivelMonitoragem(linha);
    if (pa::log::enabled(nivel))
        pa::log::write(nivel, linha);
}
