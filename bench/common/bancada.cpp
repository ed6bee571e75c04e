#include "bancada.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>

namespace bancada {

namespace {

// Each insert ends in `on conflict do nothing`, so rows that already exist are skipped rather than
// failing the batch; the pre-labels are 9010000000 + g for g from 1 to 100000.
const char *const kPreparoLinha =
    "insert into korva_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, ativa, utiliza_esteira_automatizada,"
    "  fornecedor_esteira_automat, port_automatizacao, timeout_pesagem, imprime_etiqueta_erro, codigo_almoxarifado_producao,"
    "  tipo_processo, codigo_fabrica)"
    " values (901, 1, 'BENCH TORFRESMA', 1, 1, 'Torfresma', 0, 3000, 0, 10, 'D', '1') on conflict do nothing;"
    "insert into korva_pcp.usuario_linha_producao (id_linha_producao, usuario) values (901, trim(current_user)) on conflict do nothing;"
    "insert into korva_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, descricao, id_linha_producao, situacao, data_programacao, prioridade)"
    " values (9901, 1, 'BENCH', 901, 'A', current_date, 1) on conflict do nothing;"
    "insert into korva_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, situacao, prioridade_producao,"
    "  quantidade_produzir, tipo_unidade_medida, qtd_minima_pecas, qtd_maxima_pecas, codigo_almoxarifado)"
    " values (9901, 9901, 101, 'A', 1, 1000000000, 'U', 1, 30, 10) on conflict do nothing;"
    "insert into korva_pcp.pre_etiqueta (id_pre_etiqueta, id_linha_producao, sequencial_produto)"
    " select 9010000000 + g, 901, 101 from generate_series(1, 100000) g on conflict do nothing;";

// The delete from `lote_entrada` picks its rows through `producao_automatica`, so it has to run
// before that table is cleared on the next line.
const char *const kLimpezaLinha =
    "delete from korva_pcp.lote_entrada where id_lote_entrada in (select id_lote_entrada from korva_pcp.producao_automatica"
    " where id_linha_producao = 901 or id_pre_etiqueta between 9010000001 and 9010100000);"
    "delete from korva_pcp.producao_automatica where id_linha_producao = 901 or id_pre_etiqueta between 9010000001 and 9010100000;"
    "delete from korva_pcp.pre_etiqueta where id_linha_producao = 901;"
    "delete from korva_pcp.item_tabela_pcp where id_item_tabela_pcp = 9901;"
    "delete from korva_pcp.tabela_pcp where id_tabela_pcp = 9901;"
    "delete from korva_pcp.usuario_linha_producao where id_linha_producao = 901;"
    "delete from korva_pcp.linha_producao where id_linha_producao = 901;";

} // namespace

Linha::Linha(const char *conninfo) : m_admin(PQconnectdb(conninfo)), m_estacao(PQconnectdb(conninfo))
{
    // On failure `m_ok` stays false, so the destructor skips the clean-up but still closes both
    // connections; only the first failing connection's message is printed.
    if (PQstatus(m_admin) != CONNECTION_OK || PQstatus(m_estacao) != CONNECTION_OK) {
        std::fprintf(stderr, "%s", PQerrorMessage(PQstatus(m_admin) != CONNECTION_OK ? m_admin : m_estacao));
        return;
    }
    // Starts set-up from an empty line by removing what an earlier run left behind; its result is
    // not checked.
    exec(m_admin, kLimpezaLinha);
    // The whole string goes in one `PQexec` with no explicit transaction, so libpq runs it as one
    // implicit transaction and a failing insert leaves none of the others in place.
    m_ok = exec(m_admin, kPreparoLinha);
    if (m_ok)
        assenta(m_admin);
}

Linha::~Linha()
{
    if (m_ok)
        exec(m_admin, kLimpezaLinha);
    PQfinish(m_estacao);
    PQfinish(m_admin);
}

bool exec(PGconn *c, const char *sql)
{
    PGresult *r = PQexec(c, sql);
    // `PGRES_TUPLES_OK` is accepted as well because a batch whose last statement is a select (or a
    // bare select) ends with rows rather than a command status.
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok)
        std::fprintf(stderr, "%s\n%s", sql, PQresultErrorMessage(r));
    PQclear(r);
    return ok;
}

void assenta(PGconn *c)
{
    // Each statement on its own: VACUUM runs outside any transaction block. A user who may not ask
    // for a checkpoint (or vacuum a table) still gets the run, with the server's note printed.
    for (const char *sql : {"vacuum (analyze) korva_pcp.pre_etiqueta", "vacuum (analyze) korva_pcp.producao_automatica",
                            "vacuum (analyze) korva_pcp.lote_entrada", "checkpoint"})
        exec(c, sql);
}

double percentil(std::vector<double> amostras, double p)
{
    if (amostras.empty())
        return 0;
    std::sort(amostras.begin(), amostras.end());
    // The vector is taken by value, so sorting leaves the caller's samples as they were. The index
    // is p×size rounded down and capped at the last sample: 1000 samples at p = 0.99 give index
    // 990, 10 samples at p = 0.5 give index 5, the upper of the two middle values.
    return amostras[std::min(amostras.size() - 1, size_t(p * double(amostras.size())))];
}

} // namespace bancada
