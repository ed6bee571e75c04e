#include "production/perifericos_leitura.h"

#include "peripherals/perifericos_estacao.h"
#include "platform/abort.h"
#include "platform/format.h"
#include "production/erros.h"
#include "production/leitura.h"
#include "production/sql_producao.h"

#include <cmath>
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

// The reader's pre-label identifier as a number; one that is not a number stops the station through
// the loop's exception path, as any unreadable field of a reading does.
double identificador(const QString &texto)
{
    bool ok = false;
    const double v = pa::textToFloat(texto, &ok);
    if (!ok)
        throw std::runtime_error(QStringLiteral("'%1' não é um valor numérico válido").arg(texto).toStdString());
    return v;
}

// The selected line must still be an active automated line of the user; its weighing time and
// error-label choice come with it.
void verificaLinha(TThreadLeitura &t)
{
    pa::Query &q = *t.Q_LinhaProducao;
    q.close();
    q.param(QStringLiteral("id_linha_producao")).setInt(t.vLinhaProducao);
    q.open();
    if (q.isEmpty()) {
        t.vERRO = erros::ERROR_0014;
        return;
    }
    t.vImprimiEtiquetaErro = int(q.field(QStringLiteral("imprime_etiqueta_erro")).asInteger());
    t.vLimite = int(q.field(QStringLiteral("timeout_pesagem")).asInteger());
}

// Steps 3 to 7 on a reading of 25 characters.
void validaEPesa(TThreadLeitura &t, PerifericosEstacao &p, QString &leitura)
{
    const QString id = leitura.mid(9, 10);
    if (id.isEmpty() || id == QLatin1String("0000000000")) {
        t.vERRO = erros::ERROR_0001;
        return;
    }

    pa::Query &q = *t.Q_Aux;
    q.close();
    q.setSql(sqlproducao::PreEtiquetaPorId);
    const double numero = identificador(id);
    // A whole identifier travels as an integer so the server uses the pre-label key's index.
    pa::Param &par = q.param(QStringLiteral("id_pre_etiqueta"));
    if (std::floor(numero) == numero && std::fabs(numero) < 9e15)
        par.setInt(qint64(numero));
    else
        par.setDouble(numero);
    q.open();
    if (q.isEmpty()) {
        t.vERRO = erros::ERROR_0004;
        return;
    }
    t.vLinhaProducao = int(q.field(QStringLiteral("id_linha_producao")).asInteger());

    verificaLinha(t);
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
    if (peso.pesoKg.isEmpty())
        t.vERRO = erros::ERROR_0002;
    else
        leitura += pesoEmGramas(peso.pesoKg) + u'g';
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
    p.LimpaBuffers();
    return leitura;
}

void registraPerifericosLeitura(GanchosLeitura &g)
{
    g.PreparaPerifericos = [](TThreadLeitura &t) {
        // Owned by the thread object: it lives on the user-interface thread with the ports it opens,
        // and goes with the thread object once the thread has ended.
        auto *p = new PerifericosEstacao(t.ctx.textos, &t);
        p->setObjectName(QStringLiteral("PerifericosEstacao"));
        if (!p->VerificarPerifericos(*t.Q_Balanca, *t.Q_ListaBalanca, numeroEmpresa(t.ctx.Q_Empresa()),
                                     t.ctx.edtestacao()))
            throw pa::EAbort();
        t.parametrizado = p->parametrizado;
        t.pesagemAtiva = false;
    };
    g.GetValueSerial = [](TThreadLeitura &t) -> QString {
        if (PerifericosEstacao *p = perifericosDe(t))
            return GetValueSerial(t, *p);
        // No devices were set up for this thread: nothing can deliver a box until the station stops.
        t.ctx.textos.waitUntil([](QString *) { return false; }, t.terminatedFlag());
        return QString();
    };
    g.FechaPerifericos = [](TThreadLeitura &t) {
        if (PerifericosEstacao *p = perifericosDe(t))
            p->Fecha();
    };
}
