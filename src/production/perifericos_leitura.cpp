#include "production/perifericos_leitura.h"

#include "peripherals/perifericos_estacao.h"
#include "platform/abort.h"
#include "platform/campos.h"
#include "platform/format.h"
#include "production/erros.h"
#include "production/leitura.h"
#include "production/sql_producao.h"

#include <stdexcept>

namespace {

// What the reading holds in place of a reader text of the wrong length.
const QString kLeituraZerada = QString(29, u'0') + u'g';

double numeroEmpresa(const pa::Query &q)
{
    const QString n = QStringLiteral("codigo_empresa");
    if (!q.active() || q.isEmpty() || !q.hasField(n) || q.field(n).isNull())
        return 0;
    return q.field(n).asFloat();
}

// Steps 3 to 7 on a reading of 25 characters.
void validaEPesa(TThreadLeitura &t, PerifericosEstacao &p, QString &leitura)
{
    const QString id = leitura.mid(9, 10);
    if (id.isEmpty() || id == QLatin1String("0000000000")) {
        t.vERRO = erros::ERROR_0001;
        return;
    }

    bool numerico = false;
    const double numero = pa::textToFloat(id, &numerico);
    if (!numerico) {
        t.vERRO = erros::ERROR_0001; // a pre-label that cannot be read
        return;
    }
    pa::Query &q = *t.Q_Aux;
    q.close();
    q.setSql(sqlproducao::PreEtiquetaPorId);
    pa::bindChave(q.param(QStringLiteral("id_pre_etiqueta")), numero);
    q.open();
    if (q.isEmpty()) {
        t.vERRO = erros::ERROR_0004;
        return;
    }
    t.vLinhaProducao = int(q.field(QStringLiteral("id_linha_producao")).asInteger());

    t.verificaLinha(true);
    if (!t.vERRO.isEmpty())
        return;

    const ResultadoPesagem peso = p.Pesagem(t.vLimite, t.terminatedFlag(), [&t] {
        t.pesagemAtiva = true;
        t.Sincronizar();
    });
    t.pesagemAtiva = false;
    t.Peso_Gravar = p.Peso_Gravar;
    if (peso.instavel)
        t.ctx.Monitoragem(QStringLiteral("Peso instável durante toda a pesagem"));
    QString gramas;
    try {
        if (!peso.pesoKg.isEmpty())
            gramas = pesoEmGramas(peso.pesoKg);
    } catch (const std::exception &) {
        // a weight that is not a number is no weight
    }
    if (gramas.isEmpty())
        t.vERRO = erros::ERROR_0002;
    else
        leitura += gramas + u'g';
}

} // namespace

PerifericosEstacao *perifericosDe(const TThreadLeitura &t)
{
    return t.findChild<PerifericosEstacao *>(QString(), Qt::FindDirectChildrenOnly);
}

QString GetValueSerial(TThreadLeitura &t, PerifericosEstacao &p)
{
    QString leitura;
    const QString lido = p.AguardaLeitor(t.terminatedFlag());
    if (!lido.isEmpty()) {
        if (lido.size() == 25) {
            leitura = lido;
            validaEPesa(t, p, leitura);
        } else {
            leitura = kLeituraZerada;
            t.vERRO = erros::ERROR_0019 + QStringLiteral(": ") + lido;
        }
    }
    p.LimpaBuffers(t.terminatedFlag());
    return leitura;
}

void AquisicaoLeitorBalanca::prepara()
{
    // Owned by the thread object: it lives on the user-interface thread with the ports it opens, and
    // goes with the thread object once the thread has ended.
    auto *p = new PerifericosEstacao(t.ctx.textos, &t);
    p->setObjectName(QStringLiteral("PerifericosEstacao"));
    if (!p->VerificarPerifericos(*t.Q_Balanca, *t.Q_ListaBalanca, numeroEmpresa(t.ctx.Q_Empresa()), t.ctx.edtestacao()))
        throw pa::EAbort();
    t.parametrizado = p->parametrizado;
    t.pesagemAtiva = false;
}

Leitura AquisicaoLeitorBalanca::proxima()
{
    if (PerifericosEstacao *p = perifericosDe(t)) {
        const QString leitura = GetValueSerial(t, *p);
        return {leitura, leitura};
    }
    // No devices were set up for this thread: nothing can deliver a box until the station stops.
    t.ctx.textos.waitUntil([](QString *) { return false; }, t.terminatedFlag());
    return {};
}

void AquisicaoLeitorBalanca::fecha()
{
    t.pesagemAtiva = false;
    if (PerifericosEstacao *p = perifericosDe(t))
        p->Fecha();
}
