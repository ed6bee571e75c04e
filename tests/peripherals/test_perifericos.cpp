// The peripheral parameters loader against the host schema, and the device routines against
// pseudo-terminals standing in for serial devices.

#include "support/app.h"
#include "support/base_anexada.h"
#include "support/pseudo_terminal.h"
#include "support/tmpdir_teste.h"

#include "data/config.h"
#include "peripherals/parametrizacao.h"
#include "peripherals/rotinas.h"
#include "platform/messages.h"

#include <QDir>
#include <QFile>
#include <QSerialPort>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fixture with the attached test base: `tdb` reads and changes the seeded `korva_pcp` parameter
// tables, and a test returns early when the base's `SetUp` marks it skipped; `Deteccao` below
// builds on it.
class Parametrizacao : public TesteComBase {};

} // namespace

// A station with no head row loads nothing, so the record keeps the values it was built with: both
// stabilisation flags at 1, buffer size 0, empty port and communication texts, no parity and no
// flow control.
TEST_F(Parametrizacao, NoHeadLeavesTheDefaults)
{
    const TParametrizacaoPeriferico p = CarregaParametrizacaoPeriferico(1, QStringLiteral("OUTRA-ESTACAO"), 0);
    EXPECT_FALSE(p.Parametrizado);
    EXPECT_EQ(p.UtilizaEstabilizacaoBalanca, 1);
    EXPECT_EQ(p.UtilizaEstabilizacaoBalancao, 1);
    EXPECT_EQ(p.TamanhoBuffer, 0);
    EXPECT_TRUE(p.PortaComunicacao.isEmpty());
    EXPECT_TRUE(p.balancaComunicacao.isEmpty());
    EXPECT_EQ(p.Paridade, ppNenhum);
    EXPECT_EQ(p.ControleFluxoLeitor, cfNenhum);
    EXPECT_EQ(p.id_parametro_balanca_item, QVariant(0));
    EXPECT_EQ(p.id_parametro_balanca_item.typeId(), QMetaType::Int);
    // The demo station exists only for company 1.
    EXPECT_FALSE(CarregaParametrizacaoPeriferico(2, QStringLiteral("PRODAUTO-DEMO"), 0).Parametrizado);
}

// With item 0 the loader takes the head's default item, id 1, a serial scale on `COM3`; the start
// character 2 comes from the head because that item sets none.
TEST_F(Parametrizacao, DemoStationDefaultAndChosenItem)
{
    const TParametrizacaoPeriferico p = CarregaParametrizacaoPeriferico(1, QStringLiteral("PRODAUTO-DEMO"), 0);
    ASSERT_TRUE(p.Parametrizado);
    EXPECT_EQ(p.id_parametro_balanca_item.toDouble(), 1.0);
    EXPECT_EQ(p.id_parametro_balanca.toDouble(), 1.0);
    EXPECT_EQ(p.balancaComunicacao, QStringLiteral("S"));
    EXPECT_EQ(p.PortaComunicacao, QStringLiteral("COM3"));
    EXPECT_EQ(p.PortaComunicacaoLeitor, QStringLiteral("COM2"));
    EXPECT_EQ(p.TipoRotinaBalanca, QStringLiteral("G"));
    EXPECT_EQ(p.TamanhoBuffer, 8);
    EXPECT_EQ(p.CaracterInicio, 2); // the head's, the item has none
    EXPECT_EQ(p.CaracterFim, 3);
    EXPECT_EQ(p.CaracterEstab, QStringLiteral("E"));
    EXPECT_EQ(p.TamanhoString, 7);
    EXPECT_EQ(p.NumeroDecimais, 3);
    // The reader's start and stop strings are single control characters, 2 and 3, as the reader
    // port's packets are framed.
    EXPECT_EQ(p.StringInicioLeitor, QStringLiteral("\x02"));
    EXPECT_EQ(p.StringFimLeitor, QStringLiteral("\x03"));
    EXPECT_EQ(p.BitsSegundosLeitor, 9600);
    EXPECT_EQ(p.BitsParada, 1.0);

    // A non-zero item picks that item even though it is not the default, so item 2 brings its
    // network host and port in place of the serial settings.
    const TParametrizacaoPeriferico rede = CarregaParametrizacaoPeriferico(1, QStringLiteral("PRODAUTO-DEMO"), 2);
    ASSERT_TRUE(rede.Parametrizado);
    EXPECT_EQ(rede.balancaComunicacao, QStringLiteral("I"));
    EXPECT_EQ(rede.balancaIP, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(rede.balancaIpPorta, 9104);
    EXPECT_EQ(rede.id_parametro_balanca_item.toDouble(), 2.0);
}

TEST_F(Parametrizacao, HeadWithoutItemsFallsBackAndMapsTexts)
{
    // Head 50 has no items, and its text columns are deliberately irregular: lower case, accented
    // and unaccented parity names, an unknown flow control, a null stabilisation flag and a
    // three-letter stability text.
    tdb.exec(QStringLiteral(
        "insert into korva_pcp.parametro_balanca (id_parametro_balanca, codigo_empresa, estacao, balanca, porta,"
        "  paridade, controle_fluxo, bits_parada, bits_segundos, sleep, utiliza_estabilizacao_balanca,"
        "  porta_leitor, paridade_leitor, controle_fluxo_leitor, bits_parada_leitor, paridade_leitor_2,"
        "  controle_fluxo_leitor_2, equip_clas_paridade, caracter_estab, variacao_verificacao_peso)"
        " values (50, 1, 'SEM-ITENS', 'modelo x', 'com7', 'Ímpar', 'xyz', 0, 4800, 20, null,"
        "  '/tmp/Leitor', 'Impar', 'hardware', 2, 'marca', 'Software', 'par', 'EST', 2.4)"));
    // With no item to join, the routine type falls back to `G`, the buffer size stays 0 and the
    // communication text is empty.
    const TParametrizacaoPeriferico p = CarregaParametrizacaoPeriferico(1, QStringLiteral("SEM-ITENS"), 0);
    ASSERT_TRUE(p.Parametrizado);
    EXPECT_EQ(p.TipoRotinaBalanca, QStringLiteral("G"));
    EXPECT_EQ(p.TamanhoBuffer, 0);
    EXPECT_TRUE(p.balancaComunicacao.isEmpty());
    // Names are upper-cased (`modelo x` to `MODELO X`, `com7` to `COM7`), but a path such as
    // `/tmp/Leitor` is kept as written.
    EXPECT_EQ(p.Balanca, QStringLiteral("MODELO X"));
    EXPECT_EQ(p.PortaComunicacao, QStringLiteral("COM7"));
    EXPECT_EQ(p.PortaComunicacaoLeitor, QStringLiteral("/tmp/Leitor")) << "a device path keeps its case";
    EXPECT_EQ(p.BitsSegundos, 4800);
    EXPECT_EQ(p.TempoEspera, 20);
    EXPECT_EQ(p.UtilizaEstabilizacaoBalanca, 0) << "a null column is 0, not the default 1";
    // Only the first letter of `EST` is kept, and the weight variation 2.4 is read as 2.
    EXPECT_EQ(p.CaracterEstab, QStringLiteral("E"));
    EXPECT_EQ(p.VariacaoVerificacaoPeso, 2.0);
    // Parity texts as mapped here: `Ímpar` gives odd, `marca` mark, `par` even, while `Impar` and
    // an empty column both give space. Flow control: `xyz` gives none, `hardware` and `Software`
    // are matched regardless of case.
    EXPECT_EQ(p.Paridade, ppImpar);
    EXPECT_EQ(p.ParidadeLeitor, ppEspaco) << "Impar without the accent";
    EXPECT_EQ(p.ParidadeLeitor2, ppMarca);
    EXPECT_EQ(p.EquipClasParidade, ppPar);
    EXPECT_EQ(p.ParidadeLeitorPH, ppEspaco) << "an empty parity";
    EXPECT_EQ(p.ControleFluxo, cfNenhum);
    EXPECT_EQ(p.ControleFluxoLeitor, cfHardware);
    EXPECT_EQ(p.ControleFluxoLeitor2, cfSoftware);
    EXPECT_EQ(p.id_parametro_balanca.toDouble(), 50.0);

    // An item of another head, and a head whose items are none of them the default.
    EXPECT_FALSE(CarregaParametrizacaoPeriferico(1, QStringLiteral("SEM-ITENS"), 1).Parametrizado);
    // Clearing `padrao` on every item of head 1 leaves item 0 with nothing to choose, so the load
    // fails, yet naming item 1 explicitly still loads it.
    tdb.exec(QStringLiteral("update korva_pcp.parametro_balanca_item set padrao = 0 where id_parametro_balanca = 1"));
    EXPECT_FALSE(CarregaParametrizacaoPeriferico(1, QStringLiteral("PRODAUTO-DEMO"), 0).Parametrizado);
    EXPECT_TRUE(CarregaParametrizacaoPeriferico(1, QStringLiteral("PRODAUTO-DEMO"), 1).Parametrizado);
}

TEST_F(Parametrizacao, TheStatementKeepsItsTagAndBothParameterForms)
{
    // Both the default form (0) and an explicit item (7) must produce a statement that starts with
    // the tag and declares the `ITEM_BALANCA` parameter; the name is matched case-insensitively.
    for (int item : {0, 7}) {
        const QString sql = sqlParametrizacaoPeriferico(item);
        EXPECT_TRUE(sql.startsWith(QStringLiteral("/*ROTINASBALANCA*/")));
        EXPECT_TRUE(pa::parameterNames(sql).contains(QStringLiteral("ITEM_BALANCA"), Qt::CaseInsensitive));
    }
}

// ---- device routines --------------------------------------------------------------------------------

TEST(Rotinas, PortNames)
{
    // An absolute path is returned unchanged, `COMn` maps to `/dev/ttyS(n-1)` (`COM12` to
    // `ttyS11`, past one digit), and a bare tty name gets the `/dev/` prefix.
    EXPECT_EQ(caminhoPortaSerial(QStringLiteral("/tmp/x/leitor")), QStringLiteral("/tmp/x/leitor"));
    EXPECT_EQ(caminhoPortaSerial(QStringLiteral("COM1")), QStringLiteral("/dev/ttyS0"));
    EXPECT_EQ(caminhoPortaSerial(QStringLiteral("COM12")), QStringLiteral("/dev/ttyS11"));
    EXPECT_EQ(caminhoPortaSerial(QStringLiteral("ttyUSB0")), QStringLiteral("/dev/ttyUSB0"));
    // Windows names are upper-cased; Linux device names keep their case.
    const std::pair<const char *, const char *> nomes[] = {
        {"com3", "COM3"}, {"Lpt1", "LPT1"}, {"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"ttyUSB0", "ttyUSB0"}, {"ttyACM1", "ttyACM1"}};
    for (const auto &[nome, esperado] : nomes)
        EXPECT_EQ(nomePortaParametro(QLatin1String(nome)), QLatin1String(esperado)) << nome;
    // A Linux name that went through `nomePortaParametro` unchanged must still resolve to its
    // device path.
    EXPECT_EQ(caminhoPortaSerial(nomePortaParametro(QStringLiteral("ttyUSB0"))), QStringLiteral("/dev/ttyUSB0"));
}

TEST(Rotinas, TemporaryFolderIsTheUsersOwn)
{
    // The expected folder is built from `tmp.path()`, so `TmpDirTeste` sets the temporary root
    // that `DiretorioTemporario` uses; the folder name carries the effective user id and ends with
    // a slash.
    TmpDirTeste tmp;
    const QString pasta = DiretorioTemporario();
    EXPECT_EQ(pasta, tmp.path() + QStringLiteral("/QUORVANT-%1/").arg(::geteuid()));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(pasta).constData(), &st), 0);
    // Only the permission bits are compared: the folder must be owner read, write and search only,
    // 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link planted in its place is refused, not followed.
    QTemporaryDir outro;
    // The real folder is removed and a symlink to another directory takes its name; `chopped(1)`
    // drops the trailing slash so the link gets the folder's own name.
    QDir(pasta).removeRecursively();
    ASSERT_TRUE(QFile::link(outro.path(), pasta.chopped(1)));
    EXPECT_THROW(DiretorioTemporario(), std::runtime_error);
}

TEST(Rotinas, PortExistsOnlyWhenFreeForExclusiveUse)
{
    testApp();
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    // `PortaSerialExiste` is true only for a port that can be opened now: a missing device and an
    // empty name are both false.
    EXPECT_TRUE(PortaSerialExiste(pty.path()));
    EXPECT_FALSE(PortaSerialExiste(QStringLiteral("/dev/nao-existe-prodauto")));
    EXPECT_FALSE(PortaSerialExiste(QString()));

    // A second `QSerialPort` holding the terminal open makes it unavailable; after it closes, the
    // same path is available again.
    QSerialPort dono;
    dono.setPortName(pty.path());
    ASSERT_TRUE(dono.open(QIODevice::ReadWrite));
    EXPECT_FALSE(PortaSerialExiste(pty.path())) << "a port held open elsewhere is unavailable";
    dono.close();
    EXPECT_TRUE(PortaSerialExiste(pty.path()));

    // COM12 reaches the twelfth port, past the single digits.
    QTemporaryDir com;
    // Only `ttyS11` is linked in the folder that `definePastaPortasCOM` points COM names at, so
    // `COM12` reaches the terminal and `COM11`, which would be `ttyS10`, has nothing.
    ASSERT_TRUE(QFile::link(pty.path(), com.path() + QStringLiteral("/ttyS11")));
    definePastaPortasCOM(com.path());
    EXPECT_TRUE(PortaSerialExiste(QStringLiteral("COM12")));
    EXPECT_FALSE(PortaSerialExiste(QStringLiteral("COM11")));
    // Restored to `/dev` so later tests resolve COM names against the real device folder.
    definePastaPortasCOM(QStringLiteral("/dev"));
}

TEST(Rotinas, ReaderAndScaleSettings)
{
    testApp();
    TmpDirTeste tmp;
    MensagensCapturadas msgs;
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());

    TParametrizacaoPeriferico p;
    p.Parametrizado = true;
    p.PortaComunicacaoLeitor = pty.path();
    p.BitsSegundosLeitor = 115200; // not a reader rate
    p.BitsDadosLeitor = 7;
    // A stop-bits value of 0 opens the reader with two stop bits, as checked below.
    p.BitsParadaLeitor = 0;
    p.ParidadeLeitor = ppImpar;
    p.ControleFluxoLeitor = cfSoftware;
    p.StringInicioLeitor = QStringLiteral("\x02");
    p.StringFimLeitor = QStringLiteral("\r\n");

    QSerialPort leitor;
    // The rate is preset to 4800 so the test can show that an unaccepted reader rate leaves the
    // port's rate untouched.
    leitor.setBaudRate(4800);
    TComDataPacket pacotes;
    QStringList recebidos;
    // Each complete packet reaches `OnPacket` as text without its start and stop strings; the
    // handler only collects them.
    pacotes.OnPacket = [&](const QString &s) { recebidos << s; };
    // Opening also passes the reader's start and stop strings to the packet assembler.
    ASSERT_TRUE(AbrePortaLeitor(&leitor, &pacotes, p));
    EXPECT_TRUE(leitor.isOpen());
    EXPECT_EQ(leitor.baudRate(), 4800) << "115200 leaves the reader's rate as it was";
    EXPECT_EQ(leitor.dataBits(), QSerialPort::Data7);
    EXPECT_EQ(leitor.stopBits(), QSerialPort::TwoStop);
    EXPECT_EQ(leitor.parity(), QSerialPort::OddParity);
    EXPECT_EQ(leitor.flowControl(), QSerialPort::SoftwareControl);
    EXPECT_EQ(pacotes.startString(), QByteArray("\x02"));
    EXPECT_EQ(pacotes.stopString(), QByteArray("\r\n"));

    // The leading `lixo` comes before any start string and is dropped; the first packet is closed
    // by `\r\n`; the trailing `\x02ABC` has no stop string, so exactly one packet is delivered.
    pty.send(QByteArray("lixo\x02" "0000010014000000001R1012%\r\n\x02" "ABC"));
    QTRY_COMPARE_WITH_TIMEOUT(recebidos.size(), 1, 5000);
    EXPECT_EQ(recebidos.at(0), QStringLiteral("0000010014000000001R1012%"));

    // Closing stores the settings; a record without parameters takes the port from them.
    FechaConexaoPeriferico(&leitor);
    EXPECT_FALSE(leitor.isOpen());
    const QString ini = DiretorioTemporario() + QStringLiteral("PORT.INI");
    ASSERT_TRUE(QFile::exists(ini));
    QSerialPort outro;
    ASSERT_TRUE(AbrePortaLeitor(&outro, nullptr, TParametrizacaoPeriferico()));
    EXPECT_EQ(outro.dataBits(), QSerialPort::Data7);
    EXPECT_EQ(outro.parity(), QSerialPort::OddParity);
    outro.close();

    // The scale takes 115200; stop bits 2 are two, exactly 1 is one.
    TParametrizacaoPeriferico b;
    b.Parametrizado = true;
    b.PortaComunicacao = pty.path();
    b.BitsSegundos = 115200;
    b.BitsDados = 9; // not a data-bits value: unchanged
    // Stop bits 2 give two stop bits; only exactly 1 gives one, as the reopen below shows.
    b.BitsParada = 2;
    b.Paridade = ppEspaco;
    QSerialPort balanca;
    ASSERT_TRUE(AbrePortaBalanca(&balanca, b));
    EXPECT_EQ(balanca.baudRate(), 115200);
    EXPECT_EQ(balanca.dataBits(), QSerialPort::Data8);
    EXPECT_EQ(balanca.stopBits(), QSerialPort::TwoStop);
    EXPECT_EQ(balanca.parity(), QSerialPort::SpaceParity);
    b.BitsParada = 1;
    ASSERT_TRUE(AbrePortaBalanca(&balanca, b)) << "reopening closes the port first";
    EXPECT_EQ(balanca.stopBits(), QSerialPort::OneStop);
    // None of the successful opens above may raise a message.
    EXPECT_TRUE(msgs.lista().isEmpty());
}

TEST(Rotinas, OpeningFailuresWarn)
{
    testApp();
    TmpDirTeste tmp;
    MensagensCapturadas msgs;
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());

    TParametrizacaoPeriferico p;
    p.Parametrizado = true;
    // The scale's port does not exist; the reader's port is a real terminal that is taken below.
    p.PortaComunicacao = QStringLiteral("/dev/nao-existe-prodauto");
    p.PortaComunicacaoLeitor = pty.path();
    QSerialPort porta;
    EXPECT_FALSE(AbrePortaBalanca(&porta, p));

    // `dono` keeps the reader terminal open, so opening it again fails with the same "unavailable"
    // text that names its path.
    QSerialPort dono;
    dono.setPortName(pty.path());
    ASSERT_TRUE(dono.open(QIODevice::ReadWrite));
    QSerialPort leitor;
    EXPECT_FALSE(AbrePortaLeitor(&leitor, nullptr, p));

    // A plain `QObject` is neither kind of port, so both routines refuse it with the
    // unknown-device text.
    QObject estranho;
    EXPECT_FALSE(AbrePortaBalanca(&estranho, p));
    EXPECT_FALSE(AbrePortaLeitor(&estranho, nullptr, p));

    // Four failures give four warnings in call order, each with the warning caption; the
    // unknown-device text separates its two sentences with a carriage return.
    ASSERT_EQ(msgs.lista().size(), 4);
    for (const auto &m : msgs.lista()) {
        EXPECT_EQ(m.caption, QStringLiteral(".:: Advertência ::."));
        EXPECT_EQ(m.kind, pa::MessageKind::Warning);
    }
    EXPECT_EQ(msgs.textos(),
              QStringList({QStringLiteral("Porta de Comunicação parametrizada \"/dev/nao-existe-prodauto\" não existe ou "
                                          "está indisponível."),
                           QStringLiteral("Porta de Comunicação parametrizada \"") + pty.path() +
                               QStringLiteral("\" não existe ou está indisponível."),
                           QStringLiteral("Dispositivo desconhecido.\rEntre em contato com o suporte técnico!"),
                           QStringLiteral("Dispositivo desconhecido.\rEntre em contato com o suporte técnico!")}));
}

TEST(Rotinas, ProbingReadsThePortItself)
{
    testApp();
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    QSerialPort porta;
    // The assembler is attached to the port, but the probe reads the port directly: the bytes come
    // back from `TestaLeituraPorta` and `OnPacket` is never called.
    TComDataPacket pacotes; // attached, as on the station: the probe must still see the data
    int entregues = 0;
    pacotes.OnPacket = [&](const QString &) { ++entregues; };
    pacotes.setComPort(&porta);
    pty.send("E0012345");
    // A successful probe opens the port on the given path and leaves it open.
    EXPECT_EQ(TestaLeituraPorta(&porta, pty.path()), QStringLiteral("E0012345"));
    EXPECT_TRUE(porta.isOpen());
    EXPECT_EQ(entregues, 0);
    // A second probe on the same terminal finds nothing, because the first probe already read its
    // data.
    EXPECT_TRUE(TestaLeituraPorta(&porta, pty.path()).isEmpty()) << "a silent port gives nothing";
    // A missing device gives an empty text and leaves the port closed.
    EXPECT_TRUE(TestaLeituraPorta(&porta, QStringLiteral("/dev/nao-existe-prodauto")).isEmpty());
    EXPECT_FALSE(porta.isOpen());
}

// Detection against COM names that point at pseudo-terminals: COM1..COM20 are links in a folder of
// the test, only some of them to a terminal.
class Deteccao : public Parametrizacao {
protected:
    // `com` stands in for the COM folder; `atual` is the terminal the caller's port already names,
    // and `com4` is linked as `ttyS3`, which is `COM4`.
    QTemporaryDir com;
    PseudoTerminal atual, com4;
    void SetUp() override
    {
        // The fixture calls `TesteComBase::SetUp` itself and returns before touching any terminal
        // when the test is skipped.
        TesteComBase::SetUp();
        if (IsSkipped())
            return;
        testApp();
        ASSERT_TRUE(atual.ok() && com4.ok());
        ASSERT_TRUE(QFile::link(com4.path(), com.path() + QStringLiteral("/ttyS3")));
        definePastaPortasCOM(com.path());
    }
    void TearDown() override
    {
        // The COM folder is put back to `/dev` so later tests resolve COM names normally.
        definePastaPortasCOM(QStringLiteral("/dev"));
    }
    // Reads item 1's stored port back from the base, to see whether detection wrote a new one.
    QString portaDoItem() const
    {
        return tdb.scalar(QStringLiteral("select porta from korva_pcp.parametro_balanca_item where id_parametro_balanca_item = 1"));
    }
    // A parameter record that asks for detection (`detectar_porta_serial` 1) on item 1, with
    // `porta` as its configured port.
    TParametrizacaoPeriferico parametros(const QString &porta) const
    {
        TParametrizacaoPeriferico p;
        p.Parametrizado = true;
        p.detectar_porta_serial = 1;
        p.PortaComunicacao = porta;
        p.id_parametro_balanca_item = QVariant(1.0);
        return p;
    }
};

// `atual` and `COM4` both have data; because the current port already answers, the port keeps its
// name, nothing is stored and no message is raised.
TEST_F(Deteccao, DataOnTheCurrentPortStoresNothing)
{
    QSerialPort porta;
    porta.setPortName(atual.path());
    atual.send("E0012345");
    com4.send("E0099999");
    DetectaPortaBalanca(parametros(QStringLiteral("COM3")), &porta);
    EXPECT_EQ(portaDoItem(), QStringLiteral("COM3"));
    EXPECT_TRUE(mensagens().isEmpty());
    EXPECT_EQ(porta.portName(), QSerialPort(atual.path()).portName());
}

// The current port is silent and `COM4` answers, so the item's port becomes `COM4` in the base and
// the caller's port is left open on it.
TEST_F(Deteccao, APortFoundByProbingIsStored)
{
    QSerialPort porta;
    porta.setPortName(atual.path());
    com4.send("E0012345");
    DetectaPortaBalanca(parametros(QStringLiteral("COM3")), &porta);
    EXPECT_EQ(portaDoItem(), QStringLiteral("COM4"));
    EXPECT_TRUE(porta.isOpen());
    EXPECT_TRUE(mensagens().isEmpty());
}

// The port found, `COM4`, is the configured one, so nothing is written, and the base keeps the
// `COM9` set above.
TEST_F(Deteccao, TheSamePortIsNotStoredAgain)
{
    tdb.exec(QStringLiteral("update korva_pcp.parametro_balanca_item set porta = 'COM9' where id_parametro_balanca_item = 1"));
    QSerialPort porta;
    porta.setPortName(atual.path());
    com4.send("E0012345");
    DetectaPortaBalanca(parametros(QStringLiteral("COM4")), &porta);
    EXPECT_EQ(portaDoItem(), QStringLiteral("COM9"));
}

// With data nowhere, the search ends on `COM20` (`ttyS19`) and leaves the port closed there; the
// base is unchanged and a single "scale not found" warning is raised.
TEST_F(Deteccao, NothingAnywhereWarnsAndEndsOnCom20)
{
    QSerialPort porta;
    porta.setPortName(atual.path());
    DetectaPortaBalanca(parametros(QStringLiteral("COM3")), &porta);
    EXPECT_EQ(portaDoItem(), QStringLiteral("COM3"));
    ASSERT_EQ(mensagens().size(), 1);
    EXPECT_EQ(mensagens()[0].text, kBalancaNaoLocalizada);
    EXPECT_EQ(mensagens()[0].kind, pa::MessageKind::Warning);
    EXPECT_EQ(porta.portName(), QSerialPort(com.path() + QStringLiteral("/ttyS19")).portName());
    EXPECT_FALSE(porta.isOpen());

    // Only when the parameters ask for it.
    TParametrizacaoPeriferico p = parametros(QStringLiteral("COM3"));
    // With detection off, nothing opens even though `COM4` has data, and the base keeps `COM3`.
    p.detectar_porta_serial = 0;
    com4.send("E0012345");
    QSerialPort outra;
    outra.setPortName(atual.path());
    DetectaPortaBalanca(p, &outra);
    EXPECT_FALSE(outra.isOpen());
    EXPECT_EQ(portaDoItem(), QStringLiteral("COM3"));
}

// The device timings of the deployment file: each value optional, unusable ones keep their default.
TEST(Rotinas, DeviceSettingsFromTheFile)
{
    QTemporaryDir dir;
    const QString arquivo = dir.filePath(QStringLiteral("prodauto.conf"));
    // Each case gives the file text and the expected packet quiet time and printer timeout. The
    // defaults are 50 and 10000, and they are kept for an empty file, a quiet time of 0, a
    // non-numeric timeout and keys outside `[devices]`.
    const struct {
        const char *conteudo;
        int silencio, impressora;
    } casos[] = {
        {"", 50, 10000},
        {"[devices]\npacket_quiet_ms = 80\nprinter_timeout_ms = 2500\n", 80, 2500},
        {"[devices]\npacket_quiet_ms = 0\nprinter_timeout_ms = dez\n", 50, 10000},
        {"[database]\npacket_quiet_ms = 80\n", 50, 10000},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.conteudo);
        QFile f(arquivo);
        // The same file is truncated and rewritten for each case, so no earlier case's keys remain
        // in it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.conteudo);
        f.close();
        const DeviceSettings d = DeviceSettings::loadFile(arquivo);
        EXPECT_EQ(d.packetQuietMs, c.silencio);
        EXPECT_EQ(d.printerTimeoutMs, c.impressora);
    }
    // A file that does not exist gives the defaults too.
    EXPECT_EQ(DeviceSettings::loadFile(dir.filePath(QStringLiteral("nao-existe"))).printerTimeoutMs, 10000);
}
