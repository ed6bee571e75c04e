#pragma once
// The station's peripheral parameters: one parameter head of the workstation with one of its scale
// items (and that item's scale model), loaded into a plain record that is copied whole wherever it
// goes, so each holder owns its own texts.

#include <QString>
#include <QVariant>
#include <QtGlobal>

enum TParidadePeriferico : quint8 { ppNenhum = 0, ppPar = 1, ppImpar = 2, ppMarca = 3, ppEspaco = 4 };
enum TControleFluxo : quint8 { cfNenhum = 0, cfHardware = 1, cfSoftware = 2 };

// Fields marked "kept" configure equipment of other stations that share the parameter tables: they
// are loaded and carried, and nothing here reads them.
struct TParametrizacaoPeriferico {
    bool Parametrizado = false;
    bool ArmazenaBuffer = false;                 // kept
    QString Balanca;                             // scale model name; kept
    QString TipoRotinaBalanca;                   // "G": the generic decoder
    QString PortaComunicacao;                    // serial port of the scale
    qint32 TempoEspera = 0;                      // ms paused before each scale decode
    QString CaracterEstab;
    QString CaracterOsc;                         // kept
    QString MascaraStringPeso;                   // kept
    qint32 UtilizaEstabilizacaoBalanca = 1;
    qint32 UtilizaEstabilizacaoBalancao = 1;     // kept
    qint32 TamanhoBuffer = 0;
    qint32 TamanhoString = 0;
    qint32 NumeroDecimais = 0;
    qint32 CaracterInicio = 0;                   // character code, 0 = none
    qint32 CaracterFim = 0;                      // character code, 0 = none
    qint32 PosicoesInicioPeso = 0;
    qint32 PosicoesInicioEstab = 0;
    qint32 QuantidadeVerificacaoPeso = 0;
    double VariacaoVerificacaoPeso = 0;          // kept
    qint32 BitsSegundos = 0;
    qint32 BitsDados = 0;
    double BitsParada = 0;
    TParidadePeriferico Paridade = ppNenhum;
    TControleFluxo ControleFluxo = cfNenhum;
    qint32 IntervaloPeso = 0;                    // kept
    QString PortaComunicacaoLeitor;
    QString TipoLeitor;                          // kept
    QString StringInicioLeitor;
    QString StringFimLeitor;
    qint32 BitsSegundosLeitor = 0;
    qint32 BitsDadosLeitor = 0;
    double BitsParadaLeitor = 0;
    TParidadePeriferico ParidadeLeitor = ppNenhum;
    TControleFluxo ControleFluxoLeitor = cfNenhum;
    qint32 EnviarFeedBackLeitorSerial = 0;       // kept
    qint32 FormaEnvioPeso = 0;                   // kept by the station
    qint32 PosicaoInicioIndicadorPesagem = 0;    // kept by the station
    qint32 TamanhoIndicadorPesagem = 0;          // kept by the station
    qint32 AtivaLeitor2 = 0;                     // second reader: kept
    QString PortaComunicacaoLeitor2;
    QString TipoLeitor2;
    QString StringInicioLeitor2;
    QString StringFimLeitor2;
    qint32 BitsSegundosLeitor2 = 0;
    qint32 BitsDadosLeitor2 = 0;
    double BitsParadaLeitor2 = 0;
    TParidadePeriferico ParidadeLeitor2 = ppNenhum;
    TControleFluxo ControleFluxoLeitor2 = cfNenhum;
    qint32 EnviarFeedBackLeitorSerial2 = 0;
    QString PortaComunicacaoLeitorPH;            // pH reader: kept
    QString TipoLeitorPH;
    qint32 BitsSegundosLeitorPH = 0;
    qint32 BitsDadosLeitorPH = 0;
    double BitsParadaLeitorPH = 0;
    TParidadePeriferico ParidadeLeitorPH = ppNenhum;
    TControleFluxo ControleFluxoLeitorPH = cfNenhum;
    qint32 TerminalPossuiLeitorPH = 0;
    QString StringInicioLeitorPH;
    QString StringFimLeitorPH;
    qint32 TamanhoMedicaoPH = 0;
    qint32 PosicaoInicioMedicaoPH = 0;
    qint32 NumeroDecimaisMedicaoPH = 0;
    bool UsaSpoolImpressaoEtiqueta = false;      // kept
    qint32 TerminalSemPortaSerial = 0;           // nonzero: the workstation has no serial port
    qint32 utilizaRFID = 0;                      // kept
    bool EquipClasConfirmacaoAuto = false;       // classification equipment: kept
    QString EquipClasCarcIniStr;
    QString EquipClasCarcFimStr;
    QString EquipClasPortaComunicacao;
    qint32 EquipClasBitsSegundos = 0;
    qint32 EquipClasBitsDados = 0;
    double EquipClasBitsParada = 0;
    TParidadePeriferico EquipClasParidade = ppNenhum;
    TControleFluxo EquipClasControleFluxo = cfNenhum;
    qint16 PosicaoInicialToucinho = 0;
    qint16 TamanhoToucinho = 0;
    qint16 PosicaoInicialLombo = 0;
    qint16 TamanhoLombo = 0;
    qint16 PosicaoCarneMagra = 0;
    qint16 TamanhoCarneMagra = 0;
    qint16 ComandoLeituraPrix = 0;               // kept
    qint16 protocoloBalancaPrix = 0;             // 1: the decoder's "Prt1" mode
    qint16 trocarProdBalancaZerada = 0;          // kept
    qint16 protocoloCapturaPeso = 0;             // kept by the station
    QString portaImpressora1;                    // kept
    QString portaImpressora2;                    // kept
    QString balancaComunicacao;                  // "S" serial, "I" network; as stored, case matters
    QString balancaIP;
    qint16 balancaIpPorta = 0;
    qint16 terminalDIF = 0;                      // kept
    qint16 detectar_porta_serial = 0;            // 1: DetectaPortaBalanca probes for the scale
    QVariant id_parametro_balanca_item = QVariant(0);
    QVariant id_parametro_balanca = QVariant(0);  // kept
};

// idItem 0 selects the station's default item. Database errors propagate.
TParametrizacaoPeriferico CarregaParametrizacaoPeriferico(int codigoEmpresa, const QString &nomeEstacao, int idItem);

// Parity and flow-control texts of the parameter tables ("Ímpar" only with its accent).
TParidadePeriferico paridadeDeTexto(const QString &texto);
TControleFluxo controleFluxoDeTexto(const QString &texto);

// A port name of the parameter tables: the plant's Windows names are upper-cased ("com3" is "COM3");
// any other name ("ttyUSB0", "/dev/ttyUSB0", "/tmp/x/leitor") is a Linux device name and keeps its
// case, since upper-casing it would name another file.
QString nomePortaParametro(const QString &texto);

// The loader's statement; :ITEM_BALANCA selects an item, or 0 the default one.
QString sqlParametrizacaoPeriferico(int idItem);
