/*
 * Interprets the texts of the machine controllers and cuts their streams into whole texts.
 * lerMensagemAplipack, marcadorTorfresma and caixaTorfresmaCompleta read a single text, and
 * ZerosEsquerda pads one. EnquadradorControlador gathers characters in m_texto and closes a text
 * at a terminator, when the completeness test passes, or at kLimite. RecepcaoControlador keeps one
 * framer per connection, queues the finished texts in m_prontos with their origin and arrival, and
 * relies on the caller to call proximo again by the time prazo gives.
 */
#include "links/controladores.h"

#include "platform/format.h"

namespace pa {

QString marcadorTorfresma(const QString &texto)
{
    const QString t = texto.toUpper();
    for (const char *m : {"ERRO10", "ERRO11", "ERRO1", "ERRO2"})
        if (t.contains(QLatin1String(m)))
            return QString::fromLatin1(m);
    return QString();
}

QString ZerosEsquerda(const QString &texto, int n)
{
    // For example, ("42", 5) gives "00042". A text already n or more long, or any n of zero or
    // less, comes back as it is and is never cut.
    return texto.size() >= n ? texto : QString(n - texto.size(), u'0') + texto;
}

MensagemAplipack lerMensagemAplipack(const QString &texto)
{
    MensagemAplipack m;
    // Positions are taken after trimming, so leading blanks do not shift the fields. mid clips to
    // what is there, so a short text gives short or empty fields instead of failing.
    const QString t = texto.trimmed();
    m.naoLido = t.contains(QLatin1String("NO LEIDO"));
    m.idAlfa = t.mid(2, 7);
    m.produto = t.mid(10, 6);
    m.campoPecas = t.mid(16, 3);
    m.peso = t.mid(20, 5);
    return m;
}

QStringList EnquadradorControlador::recebe(const QString &caracteres)
{
    QStringList saida;
    for (const QChar c : caracteres) {
        const char16_t u = c.unicode();
        if (u == 0x02) { // STX: whatever was pending was a text of its own
            fecha(saida);
            continue;
        }
        // A CR followed by LF gives one text: the second terminator finds nothing pending, and
        // fecha drops the empty result.
        if (u == 0x03 || u == u'\r' || u == u'\n') {
            fecha(saida);
            continue;
        }
        m_texto.append(c);
        // The completeness test is run on the whole accumulated text after each character, so a
        // box closes on the very character that completes it.
        if ((m_completo && m_completo(m_texto)) || m_texto.size() >= kLimite)
            fecha(saida);
    }
    return saida;
}

QString EnquadradorControlador::silencio()
{
    QStringList saida;
    fecha(saida);
    // fecha adds at most one text, and value(0) gives an empty string when it adds none.
    return saida.value(0);
}

void EnquadradorControlador::fecha(QStringList &saida)
{
    const QString t = aparaControle(m_texto);
    // Cleared even when the trimmed text is empty, so leftover framing never prefixes the next
    // text.
    m_texto.clear();
    if (!t.isEmpty())
        saida << t;
}

RecepcaoControlador::Conexao &RecepcaoControlador::conexao(quint64 origem)
{
    auto it = m_conexoes.find(origem);
    if (it == m_conexoes.end())
        it = m_conexoes.emplace(origem, Conexao{EnquadradorControlador(m_completo), {}}).first;
    return it->second;
}

void RecepcaoControlador::recebe(const TextoRecebido &pedaco)
{
    Conexao &c = conexao(pedaco.origem);
    // A gap before this piece ended the text that was pending.
    if (c.enquadrador.pendente() && pedaco.chegada - c.ultima >= m_silencio) {
        const QString t = c.enquadrador.silencio();
        if (!t.isEmpty())
            m_prontos.push_back({t, pedaco.origem, c.ultima});
    }
    c.ultima = pedaco.chegada;
    for (const QString &t : c.enquadrador.recebe(pedaco.texto))
        m_prontos.push_back({t, pedaco.origem, pedaco.chegada});
}

std::optional<TextoRecebido> RecepcaoControlador::proximo(Relogio::time_point agora)
{
    for (auto it = m_conexoes.begin(); it != m_conexoes.end();) {
        Conexao &c = it->second;
        if (c.enquadrador.pendente() && agora - c.ultima >= m_silencio) {
            const QString t = c.enquadrador.silencio();
            if (!t.isEmpty())
                m_prontos.push_back({t, it->first, c.ultima});
        }
        // A connection quiet for long has nothing pending to keep: controllers that connect once per
        // text leave no trail over a shift.
        if (!c.enquadrador.pendente() && agora - c.ultima > std::chrono::minutes(1))
            it = m_conexoes.erase(it);
        else
            ++it;
    }
    // Texts leave in the order they were queued, across all connections.
    if (m_prontos.empty())
        return std::nullopt;
    TextoRecebido t = m_prontos.front();
    m_prontos.pop_front();
    return t;
}

std::optional<RecepcaoControlador::Relogio::time_point> RecepcaoControlador::prazo() const
{
    std::optional<Relogio::time_point> p;
    for (const auto &[origem, c] : m_conexoes)
        if (c.enquadrador.pendente() && (!p || c.ultima + m_silencio < *p))
            p = c.ultima + m_silencio;
    return p;
}

bool caixaTorfresmaCompleta(const QString &texto)
{
    const QString t = aparaControle(texto);
    // For example, 25 characters with '%' at index 24 followed by "500g" make 29 characters and
    // pass. 27 is the shortest length the check accepts.
    return t.size() >= 27 && t.at(24) == u'%' && t.endsWith(u'g');
}

} // namespace pa
