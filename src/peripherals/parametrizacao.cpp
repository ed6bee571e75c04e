/*
 * Loads a workstation's peripheral parameters from the database into one TParametrizacaoPeriferico
 * record. montaSql builds a single select that joins the station's parameter head to one of its
 * scale items and to that item's scale model, and uses coalesce so an item column overrides the
 * head's or the model's. CarregaParametrizacaoPeriferico binds station, company and item, opens
 * the statement and copies each aliased column into the record through small typed readers. The
 * text helpers turn the tables' parity, flow-control and port texts into enums and port names.
 * sqlParametrizacaoPeriferico returns the same statement the loader runs.
 */
#include "peripherals/parametrizacao.h"

#include "platform/database.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Scale columns of the item that fall back to the head's.
const char *const kItemOuCabecalho[] = {
    "armazena_buffer", "bits_dados", "bits_parada", "bits_segundos", "caracter_estab", "caracter_zerada",
    "controle_fluxo", "fim_string", "inicio_string", "intervalo_peso", "mascara_string_peso",
    "numero_decimais", "paridade", "porta", "posicoes_estab", "posicoes_peso", "quantidade_verificacao_peso",
    "sleep", "tamanho_string", "utiliza_estabilizacao_balanca", "variacao_verificacao_peso",
    "casas_decimais_arredonda_peso",
};

// Columns of the item that fall back to the scale model's.
const char *const kItemOuModelo[] = {"forma_envio_peso", "posicao_inicio_seq_pesagem", "tamanho_seq_pesagem"};

// Columns of the head only.
const char *const kCabecalho[] = {
    "porta_leitor", "tipo_leitor", "string_inicio_leitor", "string_fim_leitor", "bits_segundos_leitor",
    "bits_dados_leitor", "bits_parada_leitor", "paridade_leitor", "controle_fluxo_leitor",
    "enviar_feedback_leitor_serial", "ativa_leitor_2", "porta_leitor_2", "tipo_leitor_2", "string_inicio_leitor_2",
    "string_fim_leitor_2", "bits_segundos_leitor_2", "bits_dados_leitor_2", "bits_parada_leitor_2",
    "paridade_leitor_2", "controle_fluxo_leitor_2", "env_feedback_leitor_serial_2", "tamanho_string_leitor_2",
    "utiliza_leitor_ph", "porta_leitor_ph", "tipo_leitor_ph", "bits_segundos_leitor_ph", "bits_dados_leitor_ph",
    "bits_parada_leitor_ph", "paridade_leitor_ph", "controle_fluxo_leitor_ph", "string_inicio_leitor_ph",
    "string_fim_leitor_ph", "tamanho_medicao_ph", "posicao_inicio_medicao_ph", "numero_decimais_medicao_ph",
    "tamanho_string_leitor_ph", "equip_clas_utiliza", "equip_clas_confirmacao_auto", "equip_clas_carc_ini_str",
    "equip_clas_carc_fim_str", "equip_clas_porta", "equip_clas_bits_segundos", "equip_clas_bits_dados",
    "equip_clas_bits_parada", "equip_clas_paridade", "equip_clas_controle_fluxo", "equip_clas_inicio_toucinho",
    "equip_clas_tamanho_toucinho", "equip_clas_inicio_lombo", "equip_clas_tamanho_lombo", "equip_clas_inicio_pcm",
    "equip_clas_tamanho_pcm", "porta_impressora_1", "porta_impressora_2", "usa_spool_impressao_etiqueta",
    "utiliza_rfid", "terminal_sem_porta_serial", "terminal_dif", "trocar_prod_balanca_zerada",
    "utiliza_estabilizacao_balancao", "id_parametro_balanca",
};

// Builds the select one aliased expression per listed name, and each column keeps its plain name
// as its alias, which is the name the loader passes to q.field. The text depends only on whether
// idItem is zero, not on its value.
QString montaSql(int idItem)
{
    QStringList colunas;
    // The item's value wins over the head's: coalesce(pbi.porta, p.porta) porta gives the item's
    // port when it is set. It gives the head's port when the item leaves it null, or when the head
    // has no item row, since the left join then makes every pbi column null.
    for (const char *c : kItemOuCabecalho)
        colunas << QStringLiteral("coalesce(pbi.%1, p.%1) %1").arg(QLatin1String(c));
    // Same fallback, but against the scale model b. Because b is joined through the item, these
    // columns come out null when there is no item.
    for (const char *c : kItemOuModelo)
        colunas << QStringLiteral("coalesce(pbi.%1, b.%1) %1").arg(QLatin1String(c));
    // Columns with their own rule: the model name falls back to the head's balanca text, the
    // routine defaults to 'G' and the buffer size to 0 when neither row supplies them. The
    // remaining pbi columns belong to the item only, with no fallback.
    colunas << QStringLiteral("coalesce(b.nome_modelo_balanca, p.balanca) nome_modelo_balanca")
            << QStringLiteral("coalesce(b.rotina, 'G') rotina")
            << QStringLiteral("coalesce(pbi.tamanho_buffer, 0) tamanho_buffer")
            << QStringLiteral("pbi.comando_leitura_balanca") << QStringLiteral("pbi.protocolo_captura_peso")
            << QStringLiteral("pbi.comunicacao") << QStringLiteral("pbi.id_parametro_balanca_item id_parametro_balanca_item")
            << QStringLiteral("pbi.id_parametro_balanca_item") << QStringLiteral("pbi.detectar_porta_serial")
            << QStringLiteral("pbi.ip") << QStringLiteral("pbi.ip_porta");
    // Head-only columns come straight from p, among them id_parametro_balanca, which the loader
    // reads as the head's id.
    for (const char *c : kCabecalho)
        colunas << QStringLiteral("p.%1").arg(QLatin1String(c));

    // Both joins are left joins, so a head with no items still yields one row, with every item and
    // model column null.
    QString sql = QStringLiteral("/*ROTINASBALANCA*/\n select ") + colunas.join(QStringLiteral("\n      , ")) +
                  QStringLiteral("\n   from korva_pcp.parametro_balanca p"
                                 "\n   left join korva_pcp.parametro_balanca_item pbi"
                                 "\n     on p.id_parametro_balanca = pbi.id_parametro_balanca"
                                 "\n   left join korva_pcp.balanca b"
                                 "\n     on pbi.id_balanca = b.id_balanca"
                                 "\n  where p.estacao = :NOME_ESTACAO"
                                 "\n    and p.codigo_empresa = :CODIGO_EMPRESA");
    // A nonzero idItem picks that exact item. With 0 the default item (padrao = 1) is kept, or the
    // head's lone null-joined row when it has no items, because coalesce turns the missing padrao
    // into 1. The tautology keeps :ITEM_BALANCA in the statement in both branches, so the loader
    // binds it without checking idItem.
    if (idItem != 0)
        sql += QStringLiteral("\n    and pbi.id_parametro_balanca_item = :ITEM_BALANCA");
    else
        sql += QStringLiteral("\n    and coalesce(pbi.padrao, 1) = 1"
                              "\n    and :ITEM_BALANCA = :ITEM_BALANCA");
    return sql;
}

} // namespace

// Returns exactly the text the loader executes for the same idItem.
QString sqlParametrizacaoPeriferico(int idItem) { return montaSql(idItem); }

// Compares the upper-cased text, so case never matters: 'par', 'Par' and 'PAR' all give ppPar. Any
// text matching none of the four, the empty one included, falls through to ppEspaco.
TParidadePeriferico paridadeDeTexto(const QString &texto)
{
    const QString t = texto.toUpper();
    if (t == QLatin1String("NENHUM"))
        return ppNenhum;
    if (t == QLatin1String("PAR"))
        return ppPar;
    // 'ímpar' upper-cases to this literal and matches, while 'Impar' becomes 'IMPAR' and ends as
    // ppEspaco.
    if (t == QStringLiteral("ÍMPAR"))
        return ppImpar;
    if (t == QLatin1String("MARCA"))
        return ppMarca;
    return ppEspaco;
}

// Case-insensitive like paridadeDeTexto, but the fallback is cfNenhum: an empty or unknown text
// means no flow control.
TControleFluxo controleFluxoDeTexto(const QString &texto)
{
    const QString t = texto.toUpper();
    if (t == QLatin1String("HARDWARE"))
        return cfHardware;
    if (t == QLatin1String("SOFTWARE"))
        return cfSoftware;
    return cfNenhum;
}

QString nomePortaParametro(const QString &texto)
{
    // Static, so the pattern is compiled once and shared by every call. It is anchored at both
    // ends: 'COM12' and 'lpt1' match, while 'COM', 'COM1a' or '/dev/COM1' do not and are returned
    // unchanged.
    static const QRegularExpression portaWindows(QStringLiteral("^(COM|LPT)[0-9]+$"),
                                                 QRegularExpression::CaseInsensitiveOption);
    return portaWindows.match(texto).hasMatch() ? texto.toUpper() : texto;
}

// Fills the record from the row of montaSql's statement, reading every column by its alias, so
// renaming an alias there needs the same change here.
TParametrizacaoPeriferico CarregaParametrizacaoPeriferico(int codigoEmpresa, const QString &nomeEstacao, int idItem)
{
    TParametrizacaoPeriferico r;
    pa::Query q;
    q.setSql(montaSql(idItem));
    q.param(QStringLiteral("NOME_ESTACAO")).setText(nomeEstacao);
    q.param(QStringLiteral("CODIGO_EMPRESA")).setInt(codigoEmpresa);
    q.param(QStringLiteral("ITEM_BALANCA")).setInt(idItem);
    q.open();
    // No matching head or item: the default-constructed record comes back with Parametrizado false
    // and the header's defaults, for example UtilizaEstabilizacaoBalanca 1.
    if (q.isEmpty())
        return r;

    // Typed readers by column name. i32 and i16 narrow the integer to 32 and 16 bits, and real
    // keeps fractions such as 1.5 stop bits.
    auto txt = [&](const char *c) { return q.field(QLatin1String(c)).asString(); };
    auto i32 = [&](const char *c) { return qint32(q.field(QLatin1String(c)).asInteger()); };
    auto i16 = [&](const char *c) { return qint16(q.field(QLatin1String(c)).asInteger()); };
    auto real = [&](const char *c) { return q.field(QLatin1String(c)).asFloat(); };
    // True only for the value 1, so 0 and 2 both give false.
    auto sim = [&](const char *c) { return q.field(QLatin1String(c)).asInteger() == 1; };
    // Port texts pass through nomePortaParametro ('com3' becomes 'COM3'), and parity and flow
    // texts through their enum mappers.
    auto porta = [&](const char *c) { return nomePortaParametro(txt(c)); };
    auto par = [&](const char *c) { return paridadeDeTexto(txt(c)); };
    auto fluxo = [&](const char *c) { return controleFluxoDeTexto(txt(c)); };

    // Set only once a row was found, so this flag tells a loaded record from the default one.
    r.Parametrizado = true;
    r.ArmazenaBuffer = sim("armazena_buffer");
    // Model name and routine are upper-cased, so a stored 'g' still reads as the routine 'G'.
    r.Balanca = txt("nome_modelo_balanca").toUpper();
    r.TipoRotinaBalanca = txt("rotina").toUpper();
    r.PortaComunicacao = porta("porta");
    r.TempoEspera = i32("sleep");
    // Only the first character is kept, and an empty column leaves an empty string.
    r.CaracterEstab = txt("caracter_estab").left(1);
    r.CaracterOsc = txt("caracter_zerada").left(1);
    r.MascaraStringPeso = txt("mascara_string_peso");
    r.UtilizaEstabilizacaoBalanca = i32("utiliza_estabilizacao_balanca");
    r.UtilizaEstabilizacaoBalancao = i32("utiliza_estabilizacao_balancao");
    r.TamanhoBuffer = i32("tamanho_buffer");
    r.TamanhoString = i32("tamanho_string");
    r.NumeroDecimais = i32("numero_decimais");
    // Start and end characters are stored as integer character codes, not as text.
    r.CaracterInicio = i32("inicio_string");
    r.CaracterFim = i32("fim_string");
    r.PosicoesInicioPeso = i32("posicoes_peso");
    r.PosicoesInicioEstab = i32("posicoes_estab");
    r.QuantidadeVerificacaoPeso = i32("quantidade_verificacao_peso");
    r.VariacaoVerificacaoPeso = double(q.field(QStringLiteral("variacao_verificacao_peso")).asInteger());
    r.BitsSegundos = i32("bits_segundos");
    r.BitsDados = i32("bits_dados");
    r.BitsParada = real("bits_parada");
    r.Paridade = par("paridade");
    r.ControleFluxo = fluxo("controle_fluxo");
    r.IntervaloPeso = i32("intervalo_peso");
    r.PortaComunicacaoLeitor = porta("porta_leitor");
    r.TipoLeitor = txt("tipo_leitor");
    r.StringInicioLeitor = txt("string_inicio_leitor");
    r.StringFimLeitor = txt("string_fim_leitor");
    r.BitsSegundosLeitor = i32("bits_segundos_leitor");
    r.BitsDadosLeitor = i32("bits_dados_leitor");
    r.BitsParadaLeitor = real("bits_parada_leitor");
    r.ParidadeLeitor = par("paridade_leitor");
    r.ControleFluxoLeitor = fluxo("controle_fluxo_leitor");
    r.EnviarFeedBackLeitorSerial = i32("enviar_feedback_leitor_serial");
    r.FormaEnvioPeso = i32("forma_envio_peso");
    r.PosicaoInicioIndicadorPesagem = i32("posicao_inicio_seq_pesagem");
    r.TamanhoIndicadorPesagem = i32("tamanho_seq_pesagem");
    r.AtivaLeitor2 = i32("ativa_leitor_2");
    r.PortaComunicacaoLeitor2 = porta("porta_leitor_2");
    r.TipoLeitor2 = txt("tipo_leitor_2");
    r.StringInicioLeitor2 = txt("string_inicio_leitor_2");
    r.StringFimLeitor2 = txt("string_fim_leitor_2");
    r.BitsSegundosLeitor2 = i32("bits_segundos_leitor_2");
    r.BitsDadosLeitor2 = i32("bits_dados_leitor_2");
    r.BitsParadaLeitor2 = real("bits_parada_leitor_2");
    r.ParidadeLeitor2 = par("paridade_leitor_2");
    r.ControleFluxoLeitor2 = fluxo("controle_fluxo_leitor_2");
    r.EnviarFeedBackLeitorSerial2 = i32("env_feedback_leitor_serial_2");
    r.PortaComunicacaoLeitorPH = porta("porta_leitor_ph");
    r.TipoLeitorPH = txt("tipo_leitor_ph");
    r.BitsSegundosLeitorPH = i32("bits_segundos_leitor_ph");
    r.BitsDadosLeitorPH = i32("bits_dados_leitor_ph");
    r.BitsParadaLeitorPH = real("bits_parada_leitor_ph");
    r.ParidadeLeitorPH = par("paridade_leitor_ph");
    r.ControleFluxoLeitorPH = fluxo("controle_fluxo_leitor_ph");
    r.TerminalPossuiLeitorPH = i32("utiliza_leitor_ph");
    r.StringInicioLeitorPH = txt("string_inicio_leitor_ph");
    r.StringFimLeitorPH = txt("string_fim_leitor_ph");
    r.TamanhoMedicaoPH = i32("tamanho_medicao_ph");
    r.PosicaoInicioMedicaoPH = i32("posicao_inicio_medicao_ph");
    r.NumeroDecimaisMedicaoPH = i32("numero_decimais_medicao_ph");
    r.UsaSpoolImpressaoEtiqueta = sim("usa_spool_impressao_etiqueta");
    r.TerminalSemPortaSerial = i32("terminal_sem_porta_serial");
    r.utilizaRFID = i32("utiliza_rfid");
    r.EquipClasConfirmacaoAuto = sim("equip_clas_confirmacao_auto");
    r.EquipClasCarcIniStr = txt("equip_clas_carc_ini_str");
    r.EquipClasCarcFimStr = txt("equip_clas_carc_fim_str");
    r.EquipClasPortaComunicacao = porta("equip_clas_porta");
    r.EquipClasBitsSegundos = i32("equip_clas_bits_segundos");
    r.EquipClasBitsDados = i32("equip_clas_bits_dados");
    r.EquipClasBitsParada = double(q.field(QStringLiteral("equip_clas_bits_parada")).asInteger());
    r.EquipClasParidade = par("equip_clas_paridade");
    r.EquipClasControleFluxo = fluxo("equip_clas_controle_fluxo");
    r.PosicaoInicialToucinho = i16("equip_clas_inicio_toucinho");
    r.TamanhoToucinho = i16("equip_clas_tamanho_toucinho");
    r.PosicaoInicialLombo = i16("equip_clas_inicio_lombo");
    r.TamanhoLombo = i16("equip_clas_tamanho_lombo");
    r.PosicaoCarneMagra = i16("equip_clas_inicio_pcm");
    r.TamanhoCarneMagra = i16("equip_clas_tamanho_pcm");
    r.ComandoLeituraPrix = i16("comando_leitura_balanca");
    // protocolo_captura_peso feeds both protocoloBalancaPrix and protocoloCapturaPeso, so the two
    // always hold the same value.
    r.protocoloBalancaPrix = i16("protocolo_captura_peso");
    r.trocarProdBalancaZerada = i16("trocar_prod_balanca_zerada");
    r.protocoloCapturaPeso = i16("protocolo_captura_peso");
    // Printer ports are copied as stored, without nomePortaParametro's upper-casing.
    r.portaImpressora1 = txt("porta_impressora_1");
    r.portaImpressora2 = txt("porta_impressora_2");
    // Communication kind, IP and IP port come from the item alone, with no head or model fallback.
    r.balancaComunicacao = txt("comunicacao");
    r.balancaIP = txt("ip");
    r.balancaIpPorta = i16("ip_porta");
    r.terminalDIF = i16("terminal_dif");
    r.detectar_porta_serial = i16("detectar_porta_serial");
    // Both ids go through the float reader and are wrapped in QVariant. id_parametro_balanca comes
    // from the head's column p.id_parametro_balanca.
    r.id_parametro_balanca_item = QVariant(real("id_parametro_balanca_item"));
    r.id_parametro_balanca = QVariant(real("id_parametro_balanca"));
    return r;
}
