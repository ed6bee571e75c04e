// The process log: whole lines from many threads, a threshold, and the level each monitor line gets.

#include "platform/log.h"
#include "production/monitor_log.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

// Standard error goes to a file for the life of the object.
class StderrCapturado {
public:
    // Saves the real stderr with dup, opens the file (truncated, mode 0600) and puts it on
    // descriptor 2 with dup2. The extra descriptor is then closed, since descriptor 2 now refers
    // to the file.
    explicit StderrCapturado(const QString &arquivo) : m_arquivo(arquivo)
    {
        m_salvo = ::dup(STDERR_FILENO);
        const int fd = ::open(QFile::encodeName(arquivo).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapturado() { restaura(); }
    // Restores stderr first, so the captured text is complete and later output goes back to the
    // real stderr, then returns the non-empty lines.
    QStringList linhas()
    {
        restaura();
        QFile f(m_arquivo);
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    // m_salvo = -1 marks the real stderr as restored, so a second call, such as the destructor
    // running after linhas, does nothing.
    void restaura()
    {
        if (m_salvo >= 0) {
            ::dup2(m_salvo, STDERR_FILENO);
            ::close(m_salvo);
            m_salvo = -1;
        }
    }
    QString m_arquivo;
    int m_salvo = -1;
};

class Log : public ::testing::Test {
protected:
    void TearDown() override { pa::log::setThreshold(anterior); }
    // The threshold in force when the fixture is built is put back in TearDown, so a test's
    // setThreshold does not carry over.
    pa::log::Level anterior = pa::log::threshold();
    QTemporaryDir dir;
};

TEST_F(Log, ThreadsWriteWholeLinesWithTimeLevelAndEscapedControlCharacters)
{
    pa::log::setThreshold(pa::log::Level::Debug);
    StderrCapturado err(dir.filePath(QStringLiteral("err")));
    // 4 threads of 500 messages must give exactly 2000 lines, each matching the whole pattern, so
    // a split line or two lines run together fails.
    constexpr int threads = 4, porThread = 500;
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([t] {
            for (int i = 0; i < porThread; ++i)
                pa::log::debug(QStringLiteral("thread %1 linha %2 \u0002caixa\u0003\r\nfim").arg(t).arg(i));
        });
    for (std::thread &t : ts)
        t.join();
    const QStringList linhas = err.linhas();
    ASSERT_EQ(linhas.size(), threads * porThread);
    // Control characters come out as \xNN escapes, the \r\n included, so a message stays on one
    // line. The level name is padded to a fixed width: "DEBUG" is followed by three spaces.
    const QRegularExpression formato(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} DEBUG   thread \\d linha \\d+ \\\\x02caixa\\\\x03\\\\x0d\\\\x0afim$"));
    for (const QString &l : linhas)
        ASSERT_TRUE(formato.match(l).hasMatch()) << l.toStdString();
}

TEST_F(Log, LinesBelowTheThresholdAreNotWrittenAndLevelsAreReadByName)
{
    struct Caso { QString nome; std::optional<pa::log::Level> nivel; } casos[] = {
        {QStringLiteral("debug"), pa::log::Level::Debug}, {QStringLiteral(" INFO "), pa::log::Level::Info},
        {QStringLiteral("Warning"), pa::log::Level::Warning}, {QStringLiteral("error"), pa::log::Level::Error},
        {QStringLiteral("loud"), std::nullopt}, {QString(), std::nullopt},
    };
    // parseLevel ignores case and surrounding spaces; an unknown or empty name gives no level.
    for (const Caso &c : casos)
        EXPECT_EQ(pa::log::parseLevel(c.nome), c.nivel) << c.nome.toStdString();

    pa::log::setThreshold(pa::log::Level::Warning);
    StderrCapturado err(dir.filePath(QStringLiteral("err")));
    pa::log::debug(QStringLiteral("passo"));
    pa::log::info(QStringLiteral("inicio"));
    pa::log::warning(QStringLiteral("caixa rejeitada"));
    pa::log::error(QStringLiteral("falha"));
    const QStringList linhas = err.linhas();
    // With the threshold at Warning, only the warning and error lines are written, in that order.
    ASSERT_EQ(linhas.size(), 2);
    EXPECT_TRUE(linhas[0].endsWith(QStringLiteral(" WARNING caixa rejeitada")));
    EXPECT_TRUE(linhas[1].endsWith(QStringLiteral(" ERROR   falha")));
}

// Lines written anywhere in the cycle get their level from what they say.
TEST(MonitorLog, EachMonitorLineGetsTheLevelOfWhatItSays)
{
    using pa::log::Level;
    // In these cases, failures, rejections and a lost database connection are Warning, restored
    // connections are Info, and routine progress and readings are Debug.
    struct Caso { QString linha; Level nivel; } casos[] = {
        {QStringLiteral("ERRO: \"except on E : Exception do\"relation does not exist"), Level::Warning},
        {QStringLiteral("Retorno PLC: 400: ERROR_0005: Código com etiqueta de caixa gerada"), Level::Warning},
        {QStringLiteral("Conexão com o banco de dados perdida"), Level::Warning},
        {QStringLiteral("Falha ao imprimir a etiqueta"), Level::Warning},
        {QStringLiteral("Conexão com o banco de dados restabelecida"), Level::Info},
        {QStringLiteral("Reconectado ao servidor OPC"), Level::Info},
        {QStringLiteral("Inicio GetValue"), Level::Debug},
        {QStringLiteral("Retorno PLC: 200: Transação OK"), Level::Debug},
        {QStringLiteral("String Lida Atual = 0000010011000000011R1012%20450g"), Level::Debug},
        {QStringLiteral("Inicio Impressao Erro"), Level::Debug},
    };
    for (const Caso &c : casos)
        EXPECT_EQ(nivelMonitoragem(c.linha), c.nivel) << c.linha.toStdString();
}

} // namespace
