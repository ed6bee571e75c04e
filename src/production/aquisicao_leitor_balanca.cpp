#include "production/aquisicao_leitor_balanca.h"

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

// Checks a reading of 25 characters and its pre-label and line, then weighs the box: the weight in
// grams and "g" are added to the reading, or the code of what failed is returned.
QString validaEPesa(TThreadLeitura &t, PerifericosEstacao &p, QString &leitura)
{
    const QString id = leitura.mid(9, 10);
    if (id.isEmpty() || id == QLatin1String("0000000000"))
        return erros::ERROR_0001;

    bool numerico = false;
    const double numero = pa::textToFloat(id, &numerico);
    if (!numerico)
        return erros::ERROR_0001; // a pre-label that cannot be read
    pa::Query &q = *t.Q_Aux;
    q.close();
    q.setSql(sqlproducao::PreEtiquetaPorId);
    pa::bindChave(q.param(QStringLiteral("id_pre_etiqueta")), numero);
    q.open();
    if (q.isEmpty())
        return erros::ERROR_0004;
    const QString erroLinha = t.verificaLinha(int(q.field(QStringLiteral("id_linha_producao")).asInteger()), true);
    if (!erroLinha.isEmpty())
        return erroLinha;

    const ResultadoPesagem peso = p.Pesagem(t.vLimite, t.terminatedFlag(), [&t] {
        t.pesagemAtiva = true;
        t.Sincronizar();
    });
    t.pesagemAtiva = false;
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
        return erros::ERROR_0002;
    leitura += gramas + u'g';
    return QString();
}

} // namespace

PerifericosEstacao *perifericosDe(const TThreadLeitura &t)
{
    return t.findChild<PerifericosEstacao *>(QString(), Qt::FindDirectChildrenOnly);
}

Leitura GetValueSerial(TThreadLeitura &t, PerifericosEstacao &p, Leitura &emCurso)
{
    Leitura l;
    const QString lido = p.AguardaLeitor(t.terminatedFlag());
    emCurso.recebido = lido;
    if (!lido.isEmpty()) {
        if (lido.size() == 25) {
            l.texto = lido;
            l.preEtiqueta = emCurso.preEtiqueta = lido.mid(9, 10);
            l.erro = validaEPesa(t, p, l.texto);
        } else {
            l.texto = kLeituraZerada;
            l.erro = erros::ERROR_0019 + QStringLiteral(": ") + lido;
        }
    }
    p.LimpaBuffers(t.terminatedFlag());
    l.recebido = l.texto;
    return l;
}

void AquisicaoLeitorBalanca::prepara()
{
    // Owned by the thread object: it lives on the user-interface thread with the ports it opens, and
    // goes with the thread object once the thread has ended.
    auto *p = new PerifericosEstacao(t.textos, &t);
    p->setObjectName(QStringLiteral("PerifericosEstacao"));
    if (!p->VerificarPerifericos(*t.Q_Balanca, *t.Q_ListaBalanca, numeroEmpresa(t.ctx.Q_Empresa()), t.ctx.edtestacao()))
        throw pa::EAbort();
    t.parametrizado = p->parametrizado;
    t.pesagemAtiva = false;
}

Leitura AquisicaoLeitorBalanca::proxima()
{
    if (PerifericosEstacao *p = perifericosDe(t))
        return GetValueSerial(t, *p, m_emCurso);
    // No devices were set up for this thread: nothing can deliver a box until the station stops.
    t.textos.waitUntil([](DeviceTexts::Estado &e) { return !e.eventos.empty(); }, t.terminatedFlag());
    return {};
}

void AquisicaoLeitorBalanca::fecha()
{
    t.pesagemAtiva = false;
    if (PerifericosEstacao *p = perifericosDe(t))
        p->Fecha();
}
