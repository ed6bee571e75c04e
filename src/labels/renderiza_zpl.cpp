/*
 * Draws ZPL label text as page images, so a label can be seen without a printer. executa splits
 * the text into commands, and comando updates the format state and the open field. terminaCampo
 * turns each finished field into a drawing closure: text, a shape, or a barcode that codifica
 * encodes through zint. terminaFormato paints the closures collected between ^XA and ^XZ onto one
 * white page, so each format becomes one entry of paginas. Warnings, such as symbols that fail to
 * encode, go to avisos, and unknown commands are listed once in ignorados; text without ^XA is
 * drawn as plain monospaced lines instead.
 */
#include "labels/renderiza_zpl.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The face that stands in for the printer's scalable font 0 (a bold condensed sans).
const QString kFamilia = QStringLiteral("DejaVu Sans Condensed");
// Monospaced face, used only for text that is not ZPL (textoSimples).
const QString kFamiliaFixa = QStringLiteral("DejaVu Sans Mono");

// A label bigger than this many dots is cut down: a typing slip in ^PW or ^LL must not take the
// station's memory.
constexpr qint64 kMaxPontos = 32LL * 1000 * 1000;

// Commands a printer obeys without changing what the label looks like.
const QStringList kSemEfeito = {QStringLiteral("^FX"), QStringLiteral("^PQ"), QStringLiteral("^PR"),
                                QStringLiteral("^MD"), QStringLiteral("^MN"), QStringLiteral("^MM"),
                                QStringLiteral("^MT"), QStringLiteral("^JM"), QStringLiteral("^JU"),
                                QStringLiteral("^JZ"), QStringLiteral("^PM"), QStringLiteral("~SD"),
                                QStringLiteral("~TA"), QStringLiteral("^MF"), QStringLiteral("^FN")};

using Desenho = std::function<void(QPainter &)>;

// Reads parameter i as a number truncated toward zero; a missing, empty or non-numeric parameter
// gives padrao. Clamping to ±1e6 before the cast keeps a huge value from overflowing int, so
// "^PW99999999" yields 1000000.
int numero(const QStringList &p, int i, int padrao)
{
    if (i >= p.size())
        return padrao;
    bool ok = false;
    const double v = p[i].trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? int(std::clamp(v, -1e6, 1e6)) : padrao;
}

// Same as numero but keeps the fraction and applies no clamp; callers clamp the result themselves.
double real(const QStringList &p, int i, double padrao)
{
    if (i >= p.size())
        return padrao;
    bool ok = false;
    const double v = p[i].trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : padrao;
}

// First character of the trimmed parameter, upper-cased, so "r" and " R" both give 'R'; a missing
// or blank parameter gives padrao.
QChar letra(const QStringList &p, int i, QChar padrao)
{
    const QString s = i < p.size() ? p[i].trimmed() : QString();
    return s.isEmpty() ? padrao : s[0].toUpper();
}

// Only Y counts as yes: "N", "X" or any other letter is no, and only a missing or blank parameter
// takes padrao.
bool sim(const QStringList &p, int i, bool padrao)
{
    const QChar c = letra(p, i, padrao ? u'Y' : u'N');
    return c == u'Y';
}

double angulo(QChar o)
{
    switch (o.unicode()) {
    case 'R': return 90;
    case 'I': return 180;
    case 'B': return 270;
    default: return 0;
    }
}

// Places a field drawn in its own frame (box W x H, text baseline at `base`): with ^FO the rotated
// box's upper-left corner lands on the origin, with ^FT the start of the baseline does.
QTransform colocacao(QChar o, bool tipografado, double x, double y, double W, double H, double base)
{
    QTransform t;
    // ^FT: move to the origin, turn, then lift the frame by `base` so its baseline, not its top,
    // passes through the origin.
    if (tipografado) {
        t.translate(x, y);
        t.rotate(angulo(o));
        t.translate(0, -base);
        return t;
    }
    // ^FO: after turning, shift by the box's extent so its footprint starts at (x, y). Example: W
    // 100, H 20 at (10, 10) with R translates to (30, 10) and turns 90°, so the local corner (0,
    // 20) lands on (10, 10) and the box covers x 10–30, y 10–110.
    switch (o.unicode()) {
    case 'R': t.translate(x + H, y); t.rotate(90); break;
    case 'I': t.translate(x + W, y + H); t.rotate(180); break;
    case 'B': t.translate(x, y + W); t.rotate(270); break;
    default: t.translate(x, y); break;
    }
    return t;
}

// ---------------------------------------------------------------- GS1 element strings

// Digits of the application identifier that starts `s` (GS1 General Specifications, by prefix).
int digitosAI(const QString &s)
{
    // Returns 0 when `s` does not start with two digits, which gs1Colchetes treats as unparsable.
    // Examples: "01…" and "21…" take 2 digits, "310…" takes 4, "710…" takes 3, "7003…" takes 4,
    // "240…" takes 3.
    if (s.size() < 2 || !s[0].isDigit() || !s[1].isDigit())
        return 0;
    const int p = s.left(2).toInt();
    if (p <= 22 || p == 30 || p == 37 || p >= 90)
        return 2;
    if ((p >= 31 && p <= 36) || p == 39 || p == 43 || (p >= 80 && p <= 89))
        return 4;
    if (p >= 70 && p <= 79)
        return p == 71 ? 3 : 4;
    return 3;
}

// Data length of the identifiers whose length is predefined (they need no separator); 0 otherwise.
int tamanhoFixoAI(const QString &ai)
{
    // Only the first two digits matter, so every identifier from 310 to 369 reports 6; any
    // identifier not listed here is treated as variable-length.
    const int p = ai.left(2).toInt();
    if (p == 0)
        return 18;
    if (p >= 1 && p <= 3)
        return 14;
    if (p == 4)
        return 16;
    if (p >= 11 && p <= 19)
        return 6;
    if (p == 20)
        return 2;
    if (p >= 31 && p <= 36)
        return 6;
    if (p == 41)
        return 13;
    return 0;
}

// Element strings as a printer receives them (identifiers and data run together, variable fields
// ended by a separator) in zint's bracketed form "[01]...[21]...". Empty when they do not parse.
QString gs1Colchetes(const QStringList &elementos)
{
    QString saida;
    // Each element is one separator-delimited piece. A fixed identifier takes its own length and
    // the loop continues in the same piece; a variable one takes the rest of it. Example:
    // "010789123456789021ABC" gives "[01]07891234567890" and then "[21]ABC".
    for (QString e : elementos) {
        while (!e.isEmpty()) {
            const int n = digitosAI(e);
            // A piece left with a non-digit prefix, or too short for its identifier, empties the
            // whole result, which callers turn into a warning box.
            if (n == 0 || e.size() < n)
                return QString();
            const QString ai = e.left(n);
            e.remove(0, n);
            const int fixo = tamanhoFixoAI(ai);
            // A fixed field cut short by the end of its piece takes what is left instead of
            // failing.
            const int tam = fixo > 0 ? int(std::min<qsizetype>(fixo, e.size())) : int(e.size());
            saida += u'[' + ai + u']' + e.left(tam);
            e.remove(0, tam);
        }
    }
    return saida;
}

// "(01)0789...(21)12" -> "[01]0789...[21]12"; digits without parentheses are split by identifier.
QString gs1DeTexto(const QString &dados)
{
    // Parenthesised form: spaces are dropped and parentheses become brackets; the identifiers are
    // not checked here, and zint's refusal surfaces as an error from codifica.
    if (dados.contains(u'(')) {
        QString s = dados;
        s.remove(u' ');
        s.replace(u'(', u'[').replace(u')', u']');
        return s;
    }
    // Bare form: >8 marks separators, as in ^BC invocation codes, and the pieces go through
    // gs1Colchetes.
    QString s = dados;
    s.replace(QStringLiteral(">8"), QStringLiteral("\x1d"));
    return gs1Colchetes(s.split(u'\x1d', Qt::SkipEmptyParts));
}

// ---------------------------------------------------------------- zint

struct Simbolo {
    // Result of codifica: dark rectangles already divided by zint's scale, so drawing multiplies x
    // by the module size and y by a height factor.
    std::vector<QRectF> barras; // in modules (x) and in the symbol's own height units (y)
    double largura = 0;         // modules
    double altura = 0;          // height units
    // Row count of a stacked symbol; the PDF417 path uses it to size each row.
    int linhas = 1;
    QString texto;              // the human-readable text zint made of the data
    // Non-empty means the symbol could not be made and the other fields stay unset.
    QString erro;
};

// Lets callers reject data before zint sees it while keeping the same failure path as an encoding
// error.
Simbolo falha(const QString &motivo)
{
    Simbolo s;
    s.erro = motivo;
    return s;
}

Simbolo codifica(int simbologia, int modo, const QByteArray &dados, int op1 = -1, int op2 = 0, int op3 = 0)
{
    Simbolo s;
    // The deleter frees the zint symbol on every return below.
    std::unique_ptr<zint_symbol, void (*)(zint_symbol *)> z(ZBarcode_Create(), ZBarcode_Delete);
    if (!z) {
        s.erro = QStringLiteral("sem memória");
        return s;
    }
    z->symbology = simbologia;
    z->input_mode = modo;
    // zint draws no text and adds no margin: codigoBarras draws the legend itself, and the bars
    // start exactly at the field origin.
    z->show_hrt = 0;
    z->output_options = BARCODE_NO_QUIET_ZONES;
    // op1 to op3 are passed to zint's option fields unchanged; their meaning depends on the
    // symbology.
    z->option_1 = op1;
    z->option_2 = op2;
    z->option_3 = op3;
    int r = ZBarcode_Encode(z.get(), reinterpret_cast<const unsigned char *>(dados.constData()), int(dados.size()));
    // Warnings below ZINT_ERROR still produce a symbol; the vector step's result is merged in, so
    // either stage can fail the call.
    if (r < ZINT_ERROR)
        r = std::max(r, ZBarcode_Buffer_Vector(z.get(), 0));
    // zint's own error text is kept for the warning; a generic one covers an empty message.
    if (r >= ZINT_ERROR || !z->vector || z->width <= 0) {
        s.erro = QString::fromUtf8(z->errtxt);
        if (s.erro.isEmpty())
            s.erro = QStringLiteral("dados recusados");
        return s;
    }
    // zint scales its vector output; dividing by the vector units per module brings x back to
    // modules. Example: a 46-module symbol with vector width 92 gives unidade 2.
    const double unidade = double(z->vector->width) / z->width;
    for (const zint_vector_rect *r2 = z->vector->rectangles; r2; r2 = r2->next)
        if (r2->colour <= 0 || r2->colour == 7)
            s.barras.emplace_back(r2->x / unidade, r2->y / unidade, r2->width / unidade, r2->height / unidade);
    s.largura = z->width;
    // Height is expressed in the same units as x; codigoBarras and the 2D path convert it to dots.
    s.altura = z->vector->height / unidade;
    s.linhas = std::max(1, z->rows);
    s.texto = QString::fromUtf8(reinterpret_cast<const char *>(z->text));
    return s;
}

// ---------------------------------------------------------------- the renderer

struct Fonte {
    // Default font of a fresh format: name A, 9 dots high and 5 wide.
    QChar nome = u'A';
    QChar orientacao = u'N';
    int altura = 9;
    int largura = 5;
};

struct Campo {
    // Everything gathered between one ^FO or ^FT and its ^FS; terminaCampo consumes it and resets
    // it to these defaults.
    bool posicionado = false;
    bool tipografado = false; // ^FT: the origin is the baseline, not the upper-left corner
    int x = 0, y = 0;
    bool temFonte = false;
    Fonte fonte;
    bool temDados = false;
    QString dados;
    // Set by ^FH; dadosDoCampo then decodes each indicator followed by two hex digits.
    bool hex = false;
    QChar indicadorHex = u'_';
    bool reverso = false;
    // ^FB parameters: width, maximum lines, extra line spacing, justification and hanging indent.
    bool bloco = false;
    int blocoLargura = 0, blocoLinhas = 1, blocoEspaco = 0, blocoRecuo = 0;
    QChar blocoJustifica = u'L';
    QString codigo; // ^B? command
    QStringList paramsCodigo;
    QString grafico; // ^G? command
    QStringList paramsGrafico;
};

class Renderizador {
public:
    Renderizador(int pontosPorMm, EtiquetaRenderizada &r, int alturaMaxima = 0)
        : m_dpmm(pontosPorMm), m_alturaMaxima(alturaMaxima), m_r(r)
    {
        // Without ^PW and ^LL a label is 4 by 6 inches; at 8 dots per mm that is 812 by 1219 dots.
        m_largura = int(4 * 25.4 * m_dpmm);
        m_comprimento = int(6 * 25.4 * m_dpmm);
    }

    void executa(const QString &zpl);

private:
    void comando(QChar prefixo, const QString &cmd, const QString &params);
    void iniciaFormato();
    void terminaFormato();
    void terminaCampo();
    QString dadosDoCampo() const;
    void texto(const QString &dados);
    void grafico();
    void codigoBarras(const QString &dados);
    void desenhoFalho(const QString &motivo, double largura, double altura);
    void acrescenta(Desenho d) { m_desenhos.push_back(std::move(d)); }
    QColor tinta(bool branco) const { return branco ? Qt::white : Qt::black; }
    // Field data as the printer holds it: bytes of the format's code page.
    QByteArray bytes(const QString &s) const { return m_utf8 ? s.toUtf8() : s.toLatin1(); }
    void preparaTinta(QPainter &p, bool reverso, bool branco) const;
    QFont fonteQt(const Fonte &f) const;

    int m_dpmm;
    int m_alturaMaxima; // 0: the label's own size
    EtiquetaRenderizada &m_r;
    int m_largura, m_comprimento;
    // True from ^XA until the ^XZ, or the next ^XA, that closes the format.
    bool m_emFormato = false;
    // Drawings of the current format, painted in order by terminaFormato, so a later field covers
    // an earlier one.
    std::vector<Desenho> m_desenhos;

    // Format state, back to the printer's defaults at every ^XA.
    QPoint m_home;
    Fonte m_fontePadrao;
    QChar m_orientacaoPadrao = u'N';
    int m_modulo = 2;
    double m_razao = 3.0;
    int m_alturaCodigo = 10;
    bool m_utf8 = false;
    bool m_reversoEtiqueta = false;
    // The field being built; only one is open at a time.
    Campo m_campo;
};

void Renderizador::executa(const QString &zpl)
{
    // Line breaks are removed outright, so a command split across lines reads as one and field
    // data keeps no newline.
    QString t = zpl;
    t.remove(u'\r');
    t.remove(u'\n');
    const qsizetype n = t.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar prefixo = t[i];
        if (prefixo != u'^' && prefixo != u'~') {
            ++i; // text between commands means nothing to a printer
            continue;
        }
        qsizetype inicio;
        QString cmd;
        // A lone prefix at the end of the text carries no command.
        if (i + 1 >= n)
            break;
        const QChar c1 = t[i + 1].toUpper();
        if (prefixo == u'^' && c1 == u'A') {
            cmd = QStringLiteral("A"); // ^A is followed by the font's name, which belongs to its parameters
            inicio = i + 2;
        } else {
            // Every other command name is the two characters after the prefix, upper-cased, so
            // "^fo10,20" runs FO with "10,20". A name cut short by the end of the text gets a null
            // second character and matches nothing.
            cmd = QString(c1) + (i + 2 < n ? t[i + 2].toUpper() : QChar());
            inicio = std::min(i + 3, n);
        }
        // Field data and comments end only at a caret: a tilde inside them is data.
        const bool soCircunflexo =
            prefixo == u'^' && (cmd == QLatin1String("FD") || cmd == QLatin1String("FX") || cmd == QLatin1String("FV"));
        // Parameters run up to the next prefix, so "^FDA,B^FS" gives FD the text "A,B".
        qsizetype j = inicio;
        while (j < n && t[j] != u'^' && (soCircunflexo || t[j] != u'~'))
            ++j;
        comando(prefixo, cmd, t.mid(inicio, j - inicio));
        i = j;
    }
    // ZPL without a closing ^XZ still yields its page.
    if (m_emFormato || !m_desenhos.empty())
        terminaFormato();
    // Callers always get at least one page: a blank label of the current size.
    if (m_r.paginas.isEmpty()) {
        QImage vazia(m_largura, m_comprimento, QImage::Format_RGB32);
        vazia.fill(Qt::white);
        m_r.paginas << vazia;
    }
}

void Renderizador::iniciaFormato()
{
    // A second ^XA without ^XZ closes the previous format first, so each ^XA starts its own page.
    if (m_emFormato || !m_desenhos.empty())
        terminaFormato();
    m_emFormato = true;
    // Every value set by ^LH, ^CF, ^FW, ^BY, ^CI and ^LR returns to its default. ^PW and ^LL are
    // not reset, so the label size carries into later formats.
    m_home = QPoint();
    m_fontePadrao = Fonte();
    m_orientacaoPadrao = u'N';
    m_modulo = 2;
    m_razao = 3.0;
    m_alturaCodigo = 10;
    m_utf8 = false;
    m_reversoEtiqueta = false;
    m_campo = Campo();
}

void Renderizador::terminaFormato()
{
    if (m_campo.temDados || !m_campo.grafico.isEmpty())
        terminaCampo(); // a field left open at the end of the format still prints
    int largura = std::max(1, m_largura), comprimento = std::max(1, m_comprimento);
    // Example: 10000 by 5000 dots is 50 million, over the bound, so the width drops to 8000 and
    // the length to min(5000, 32000000 / 8000) = 4000.
    if (qint64(largura) * comprimento > kMaxPontos) {
        m_r.avisos << QStringLiteral("etiqueta de %1 x %2 pontos reduzida ao tamanho máximo").arg(largura).arg(comprimento);
        largura = std::min(largura, 8000);
        comprimento = int(std::min<qint64>(comprimento, kMaxPontos / largura));
    }
    // A picture wanted smaller than the label is drawn small, not drawn whole and shrunk: a preview
    // of a 600 dpi label costs a fraction of the full one.
    const double escala = m_alturaMaxima > 0 && comprimento > m_alturaMaxima ? double(m_alturaMaxima) / comprimento : 1.0;
    // Example: alturaMaxima 400 for a label of 812 by 1219 gives escala of about 0.328 and a page
    // of 266 by 400.
    QImage img(std::max(1, int(largura * escala)), std::max(1, int(comprimento * escala)), QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        if (escala < 1) {
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.scale(escala, escala);
        }
        for (const Desenho &d : m_desenhos) {
            // save and restore keep one drawing's transform, composition mode and brush from
            // leaking into the next.
            p.save();
            d(p);
            p.restore();
        }
    }
    m_r.paginas << img;
    // Clearing here keeps a later ^XZ, or the end of the input, from painting the same drawings
    // again.
    m_desenhos.clear();
    m_emFormato = false;
}

void Renderizador::comando(QChar prefixo, const QString &cmd, const QString &params)
{
    // Parameters are split on commas for every command; ^FD, ^FH and ^A read the raw string
    // instead.
    const QStringList p = params.split(u',');
    const QString nome = QString(prefixo) + cmd;
    if (prefixo == u'^') {
        if (cmd == QLatin1String("XA"))
            return iniciaFormato();
        if (cmd == QLatin1String("XZ")) {
            if (m_emFormato || !m_desenhos.empty())
                terminaFormato();
            return;
        }
        if (cmd == QLatin1String("FS"))
            return terminaCampo();
        if (cmd == QLatin1String("FD")) {
            m_campo.temDados = true;
            // Several ^FD in one field append to each other.
            m_campo.dados += params;
            return;
        }
        if (cmd == QLatin1String("FO") || cmd == QLatin1String("FT")) {
            m_campo.posicionado = true;
            m_campo.tipografado = cmd == QLatin1String("FT");
            // ^LH is added when the position is read, so an ^LH after this ^FO does not move this
            // field.
            m_campo.x = m_home.x() + numero(p, 0, 0);
            m_campo.y = m_home.y() + numero(p, 1, 0);
            return;
        }
        if (cmd == QLatin1String("LH")) {
            m_home = QPoint(numero(p, 0, 0), numero(p, 1, 0));
            return;
        }
        if (cmd == QLatin1String("PW")) {
            // A missing or non-numeric width keeps the current one; zero or a negative value
            // becomes 1.
            m_largura = std::max(1, numero(p, 0, m_largura));
            return;
        }
        if (cmd == QLatin1String("LL")) {
            m_comprimento = std::max(1, numero(p, 0, m_comprimento));
            return;
        }
        if (cmd == QLatin1String("FH")) {
            m_campo.hex = true;
            // Only the first character counts; without one the indicator is an underscore.
            m_campo.indicadorHex = params.isEmpty() ? QChar(u'_') : params[0];
            return;
        }
        if (cmd == QLatin1String("FR")) {
            m_campo.reverso = true;
            return;
        }
        if (cmd == QLatin1String("LR")) {
            // Applies to every field drawn afterwards in this format, the same as an ^FR on each
            // of them.
            m_reversoEtiqueta = sim(p, 0, false);
            return;
        }
        if (cmd == QLatin1String("FB")) {
            m_campo.bloco = true;
            m_campo.blocoLargura = std::max(0, numero(p, 0, 0));
            // Keeps at least one line. A width of 0 makes every word exceed the wrap limit in
            // texto, so each word lands on its own line.
            m_campo.blocoLinhas = std::clamp(numero(p, 1, 1), 1, 9999);
            m_campo.blocoEspaco = numero(p, 2, 0);
            m_campo.blocoJustifica = letra(p, 3, u'L');
            m_campo.blocoRecuo = std::max(0, numero(p, 4, 0));
            return;
        }
        if (cmd == QLatin1String("A")) {
            Fonte f = m_fontePadrao;
            // Example: "^A0N,30,20" gives the name '0' and the rest "N,30,20": orientation N,
            // height 30, width 20. A bare "^A0" keeps the ^FW orientation and the ^CF size.
            f.nome = params.isEmpty() ? u'0' : params[0].toUpper();
            QStringList resto = params.mid(1).split(u',');
            f.orientacao = letra(resto, 0, m_orientacaoPadrao);
            const int h = numero(resto, 1, 0), w = numero(resto, 2, 0);
            if (h > 0)
                f.altura = h;
            // Width defaults to the new height when only a height is given, and to the default
            // font's width when neither is given.
            f.largura = w > 0 ? w : (h > 0 ? h : f.largura);
            m_campo.temFonte = true;
            m_campo.fonte = f;
            return;
        }
        if (cmd == QLatin1String("CF")) {
            // Like ^A but for the format's default font; its parameters are comma-separated from
            // the start, so the name is the first letter of the first one.
            m_fontePadrao.nome = letra(p, 0, m_fontePadrao.nome);
            const int h = numero(p, 1, 0), w = numero(p, 2, 0);
            if (h > 0)
                m_fontePadrao.altura = h;
            m_fontePadrao.largura = w > 0 ? w : (h > 0 ? h : m_fontePadrao.largura);
            return;
        }
        if (cmd == QLatin1String("FW")) {
            // Also the fallback orientation of every barcode whose first parameter is empty.
            m_orientacaoPadrao = letra(p, 0, u'N');
            m_fontePadrao.orientacao = m_orientacaoPadrao;
            return;
        }
        if (cmd == QLatin1String("CI")) {
            // Only ^CI28 switches field data to UTF-8; any other value, or none, means Latin-1.
            m_utf8 = numero(p, 0, 0) == 28;
            return;
        }
        if (cmd == QLatin1String("BY")) {
            // Module width is kept between 1 and 100 dots and barcode height at 1 or more; an
            // unreadable value keeps the current one.
            m_modulo = std::clamp(numero(p, 0, m_modulo), 1, 100);
            m_razao = std::clamp(real(p, 1, m_razao), 2.0, 3.0);
            m_alturaCodigo = std::max(1, numero(p, 2, m_alturaCodigo));
            return;
        }
        static const QStringList codigos = {QStringLiteral("BC"), QStringLiteral("BE"), QStringLiteral("B2"),
                                            QStringLiteral("BI"), QStringLiteral("BX"), QStringLiteral("BQ"),
                                            QStringLiteral("B3"), QStringLiteral("B8"), QStringLiteral("BU"),
                                            QStringLiteral("B7")};
        // The symbol type and its raw parameters wait in the field; the data arrives with ^FD, and
        // everything is drawn at ^FS.
        if (codigos.contains(cmd)) {
            m_campo.codigo = cmd;
            m_campo.paramsCodigo = p;
            return;
        }
        static const QStringList graficos = {QStringLiteral("GB"), QStringLiteral("GC"), QStringLiteral("GD"),
                                             QStringLiteral("GE")};
        // Shapes are stored the same way, and terminaCampo draws them in preference to any barcode
        // or text in the same field.
        if (graficos.contains(cmd)) {
            m_campo.grafico = cmd;
            m_campo.paramsGrafico = p;
            return;
        }
    }
    // Tilde commands never reach the branches above, so they end here: the listed ones are dropped
    // silently, and any other name is recorded in ignorados once.
    if (kSemEfeito.contains(nome))
        return;
    if (!m_r.ignorados.contains(nome))
        m_r.ignorados << nome;
}

QString Renderizador::dadosDoCampo() const
{
    // Without ^FH the data is returned exactly as collected.
    if (!m_campo.hex)
        return m_campo.dados;
    // Hexadecimal escapes are bytes of the format's code page.
    const QByteArray bruto = m_utf8 ? m_campo.dados.toUtf8() : m_campo.dados.toLatin1();
    const char ind = char(m_campo.indicadorHex.toLatin1());
    QByteArray saida;
    for (qsizetype i = 0; i < bruto.size(); ++i) {
        // An escape needs the indicator and two hex digits after it; otherwise the indicator is
        // copied as is. Example with '_': "_41BC" decodes to "ABC", while "_4G" stays "_4G".
        if (bruto[i] == ind && i + 2 < bruto.size() && std::isxdigit(uchar(bruto[i + 1])) &&
            std::isxdigit(uchar(bruto[i + 2]))) {
            saida += char(bruto.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            saida += bruto[i];
        }
    }
    // Decoded bytes are read back with the same code page they were encoded with.
    return m_utf8 ? QString::fromUtf8(saida) : QString::fromLatin1(saida);
}

void Renderizador::terminaCampo()
{
    if (!m_emFormato) {
        // Fields before any ^XA still print: malformed ZPL renders what it can.
        const Campo campo = m_campo;
        iniciaFormato();
        m_campo = campo;
    }
    const QString dados = dadosDoCampo();
    // One kind per field, in this order: a shape wins over a barcode and a barcode over plain
    // text; a field with none of them draws nothing.
    if (!m_campo.grafico.isEmpty())
        grafico();
    else if (!m_campo.codigo.isEmpty())
        codigoBarras(dados);
    else if (m_campo.temDados)
        texto(dados);
    // The field's settings, including ^FR, ^FH and ^FB, last only until its ^FS.
    m_campo = Campo();
}

void Renderizador::preparaTinta(QPainter &p, bool reverso, bool branco) const
{
    // Reverse printing inverts whatever lies under the field: white ink in difference mode.
    if (reverso) {
        // With white ink, difference mode turns black under the field white and white black.
        p.setCompositionMode(QPainter::CompositionMode_Difference);
        p.setBrush(Qt::white);
        p.setPen(Qt::white);
    } else {
        p.setBrush(tinta(branco));
        p.setPen(tinta(branco));
    }
}

QFont Renderizador::fonteQt(const Fonte &f) const
{
    // Every ZPL font name maps to the same face; only the height sets the pixel size, and texto
    // applies the width later as a horizontal stretch.
    QFont q(kFamilia);
    q.setBold(true);
    q.setPixelSize(std::max(1, f.altura));
    q.setHintingPreference(QFont::PreferNoHinting);
    return q;
}

void Renderizador::texto(const QString &dados)
{
    // Copied by value so the closure below keeps this field after m_campo is reset.
    const Campo c = m_campo;
    // Without ^A the field takes the ^CF font, but its orientation comes from ^FW.
    const Fonte f = c.temFonte ? c.fonte : Fonte{m_fontePadrao.nome, m_orientacaoPadrao, m_fontePadrao.altura,
                                                   m_fontePadrao.largura};
    const QFont fonte = fonteQt(f);
    const QFontMetricsF m(fonte);
    // Width over height becomes a horizontal scale: ^A0N,30,20 draws the glyphs at two thirds of
    // their natural width.
    const double escala = double(std::max(1, f.largura)) / std::max(1, f.altura);
    // The baseline sits at four fifths of the height: 30 dots give 24.
    const double base = std::round(f.altura * 0.8);

    QStringList linhas;
    double largura = 0;
    if (c.bloco) {
        // Words wrap within the block's width; "\&" breaks a line; lines past the block's count are lost.
        const double limite = c.blocoLargura / escala;
        // Measurements are taken unstretched, so the limit is divided by the scale: a 400-dot
        // block at scale 0.5 wraps at 800 unstretched units.
        for (const QString &paragrafo : QString(dados).replace(QStringLiteral("\\&"), QStringLiteral("\n")).split(u'\n')) {
            QString atual;
            for (const QString &palavra : paragrafo.split(u' ', Qt::SkipEmptyParts)) {
                const QString tentativa = atual.isEmpty() ? palavra : atual + u' ' + palavra;
                // A word is never split: one longer than the limit stays alone on its line, and an
                // empty paragraph still makes an empty line.
                if (!atual.isEmpty() && m.horizontalAdvance(tentativa) > limite) {
                    linhas << atual;
                    atual = palavra;
                } else {
                    atual = tentativa;
                }
            }
            linhas << atual;
        }
        // Surplus lines are dropped from the end.
        while (linhas.size() > c.blocoLinhas)
            linhas.removeLast();
        // A block is as wide as ^FB says, and centring and right justification measure against
        // that width.
        largura = c.blocoLargura;
    } else {
        linhas << dados;
        largura = m.horizontalAdvance(dados) * escala;
    }
    // The line step is the font height plus the ^FB spacing; the total height is what places
    // rotated ^FO fields.
    const double passo = f.altura + (c.bloco ? c.blocoEspaco : 0);
    const double altura = passo * linhas.size();
    const QTransform t = colocacao(f.orientacao, c.tipografado, c.x, c.y, largura, altura, base);
    const bool reverso = c.reverso || m_reversoEtiqueta;
    // Everything is captured by value; `this` only serves preparaTinta.
    acrescenta([=, this](QPainter &p) {
        p.setTransform(t);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(fonte);
        preparaTinta(p, reverso, false);
        for (int i = 0; i < linhas.size(); ++i) {
            const double w = m.horizontalAdvance(linhas[i]) * escala;
            // The indent applies to lines after the first. C or R replaces it, and any other
            // letter justifies left.
            double x = (c.bloco && i > 0) ? c.blocoRecuo : 0;
            if (c.bloco && c.blocoJustifica == u'C')
                x = (largura - w) / 2;
            else if (c.bloco && c.blocoJustifica == u'R')
                x = largura - w;
            p.save();
            // Each line is placed at its baseline and only then stretched, so the stretch never
            // moves its start.
            p.translate(x, base + i * passo);
            p.scale(escala, 1);
            p.drawText(QPointF(0, 0), linhas[i]);
            p.restore();
        }
    });
}

void Renderizador::grafico()
{
    const Campo c = m_campo;
    const QStringList &p = c.paramsGrafico;
    QPainterPath caminho;
    caminho.setFillRule(Qt::OddEvenFill);
    bool branco = false;
    double W = 0, H = 0;
    if (c.grafico == QLatin1String("GB")) {
        // ^GB takes width, height, thickness, colour and rounding. A width or height below the
        // thickness grows to it, so ^GB200,0,3 draws a 200 by 3 line.
        const int t = std::max(1, numero(p, 2, 1));
        const int w = std::max(t, numero(p, 0, t)), h = std::max(t, numero(p, 1, t));
        branco = letra(p, 3, u'B') == u'W';
        // Rounding 0 to 8 gives eighths of half the shorter side: 4 on a 200 by 100 box is a
        // 25-dot radius.
        const double raio = std::clamp(numero(p, 4, 0), 0, 8) / 8.0 * std::min(w, h) / 2.0;
        caminho.addRoundedRect(QRectF(0, 0, w, h), raio, raio);
        // The inner shape is cut out by the odd-even rule, leaving a frame; when twice the
        // thickness reaches either side, the box stays solid.
        if (2 * t < w && 2 * t < h)
            caminho.addRoundedRect(QRectF(t, t, w - 2 * t, h - 2 * t), std::max(0.0, raio - t), std::max(0.0, raio - t));
        W = w, H = h;
    } else if (c.grafico == QLatin1String("GC") || c.grafico == QLatin1String("GE")) {
        const bool circulo = c.grafico == QLatin1String("GC");
        // ^GC takes diameter, thickness and colour; ^GE takes width, height, thickness and colour.
        // Sizes below 3 become 3.
        const int t = std::max(1, numero(p, circulo ? 1 : 2, 1));
        const int w = std::max(3, numero(p, 0, 3)), h = circulo ? w : std::max(3, numero(p, 1, 3));
        branco = letra(p, circulo ? 2 : 3, u'B') == u'W';
        caminho.addEllipse(QRectF(0, 0, w, h));
        if (2 * t < w && 2 * t < h)
            caminho.addEllipse(QRectF(t, t, w - 2 * t, h - 2 * t));
        W = w, H = h;
    } else { // GD
        const int t = std::max(1, numero(p, 2, 1));
        const int w = std::max(t, numero(p, 0, t)), h = std::max(t, numero(p, 1, t));
        branco = letra(p, 3, u'B') == u'W';
        const QChar o = letra(p, 4, u'R');
        QPolygonF poligono;
        // L or a backslash leans from top left to bottom right; any other letter leans from bottom
        // left to top right.
        if (o == u'L' || o == u'\\')
            poligono << QPointF(0, 0) << QPointF(t, 0) << QPointF(w, h) << QPointF(w - t, h);
        else
            poligono << QPointF(0, h) << QPointF(t, h) << QPointF(w, 0) << QPointF(w - t, 0);
        caminho.addPolygon(poligono);
        W = w, H = h;
    }
    // Shapes ignore ^FW; with ^FT their bottom edge sits on the origin.
    const QTransform t = colocacao(u'N', c.tipografado, c.x, c.y, W, H, H);
    const bool reverso = c.reverso || m_reversoEtiqueta;
    acrescenta([=, this](QPainter &pt) {
        pt.setTransform(t);
        // Ellipses and diagonals are always antialiased; a box only when its path has more than
        // ten elements.
        pt.setRenderHint(QPainter::Antialiasing, c.grafico != QLatin1String("GB") || caminho.elementCount() > 10);
        preparaTinta(pt, reverso, branco);
        // The path is only filled; the pen set by preparaTinta is dropped.
        pt.setPen(Qt::NoPen);
        pt.drawPath(caminho);
    });
}

void Renderizador::desenhoFalho(const QString &motivo, double largura, double altura)
{
    const Campo c = m_campo;
    // The warning names the symbol and the field position, as in "^BC em 10,20: " followed by the
    // reason.
    m_r.avisos << u'^' + c.codigo + QStringLiteral(" em ") + QString::number(c.x) + u',' +
                      QString::number(c.y) + QStringLiteral(": ") + motivo;
    // The hatched box stands where the symbol would be, so the failure also shows in the picture;
    // orientation is not applied.
    const QTransform t = colocacao(u'N', c.tipografado, c.x, c.y, largura, altura, altura);
    acrescenta([=](QPainter &p) {
        p.setTransform(t);
        p.setPen(QPen(Qt::black, 2));
        p.setBrush(QBrush(Qt::black, Qt::BDiagPattern));
        p.drawRect(QRectF(0, 0, largura, altura));
    });
}

void Renderizador::codigoBarras(const QString &dados)
{
    const Campo c = m_campo;
    const QStringList &p = c.paramsCodigo;
    const QString &tipo = c.codigo;
    // Orientation is the first parameter of every ^B command, with ^FW as the fallback.
    const QChar orientacao = letra(p, 0, m_orientacaoPadrao);
    const bool reverso = c.reverso || m_reversoEtiqueta;

    // Two-dimensional symbols: a matrix of square modules.
    if (tipo == QLatin1String("BX") || tipo == QLatin1String("BQ") || tipo == QLatin1String("B7")) {
        Simbolo s;
        double moduloX = m_modulo, moduloY = m_modulo;
        if (tipo == QLatin1String("BX")) {
            // ^BX: the second parameter is the module size, and the ^BY module is only its
            // fallback.
            moduloX = moduloY = std::max(1, numero(p, 1, m_modulo));
            if (numero(p, 2, 200) != 200)
                m_r.avisos << QStringLiteral("^BX: qualidade %1 desenhada como ECC 200").arg(numero(p, 2, 0));
            // The escape character is the seventh parameter, '~' by default.
            const QChar esc = (p.size() > 6 && !p[6].isEmpty()) ? p[6][0] : QChar(u'~');
            // Escape sequences: esc+"1" is FNC1, esc+"dNNN" a character by its code, esc+esc the escape.
            QString plano;
            bool gs1 = false;
            for (qsizetype i = 0; i < dados.size(); ++i) {
                if (dados[i] == esc && i + 1 < dados.size()) {
                    const QChar s2 = dados[i + 1];
                    if (s2 == u'1') {
                        // A leading FNC1 marks GS1 data; a later one becomes a group separator
                        // between elements.
                        if (plano.isEmpty())
                            gs1 = true;
                        else
                            plano += u'\x1d';
                        ++i;
                        continue;
                    }
                    // Three decimal digits follow, so "~d065" adds character 65, masked to one
                    // byte.
                    if ((s2 == u'd' || s2 == u'D') && i + 4 < dados.size()) {
                        plano += QChar(dados.mid(i + 2, 3).toInt() & 0xff);
                        i += 4;
                        continue;
                    }
                    if (s2 == esc) {
                        plano += esc;
                        ++i;
                        continue;
                    }
                }
                // An escape with no known letter after it, or at the very end, is kept as data.
                plano += dados[i];
            }
            // An eighth parameter of 2 lets zint choose the shape; any other value forces a
            // square.
            const int quadrado = numero(p, 7, 1) == 2 ? 0 : DM_SQUARE;
            if (gs1) {
                const QString ais = gs1Colchetes(plano.split(u'\x1d', Qt::SkipEmptyParts));
                // GS1 data goes to zint in bracketed form, so a failed parse stops before
                // encoding.
                s = ais.isEmpty() ? falha(QStringLiteral("dados GS1 inválidos"))
                                  : codifica(BARCODE_DATAMATRIX, GS1_MODE, ais.toLatin1(), -1, 0, quadrado);
            } else {
                s = codifica(BARCODE_DATAMATRIX, DATA_MODE, bytes(plano), -1, 0, quadrado);
            }
        } else if (tipo == QLatin1String("BQ")) {
            // ^BQ's third parameter is the module. By default it grows with resolution: 2 dots up
            // to 8 per mm, 3 up to 12, and 6 beyond.
            moduloX = moduloY = std::clamp(numero(p, 2, m_dpmm <= 8 ? 2 : m_dpmm <= 12 ? 3 : 6), 1, 100);
            // "QA,data": error correction H, Q, M or L; then automatic (A) or manual (M) input.
            QString d = dados;
            int nivel = 2;
            static const QString niveis = QStringLiteral("LMQH");
            // Example: "HA,123" sets level H (zint level 4) and leaves "123". A first character
            // outside LMQH keeps level 2.
            if (d.size() >= 3 && d[2] == u',') {
                if (const int k = int(niveis.indexOf(d[0].toUpper())); k >= 0)
                    nivel = k + 1;
                const bool manual = d[1].toUpper() == u'M';
                d = d.mid(3);
                // In manual mode the mode letter is dropped, and for B the four characters after
                // it are dropped too.
                if (manual && !d.isEmpty()) {
                    const QChar modo = d[0].toUpper();
                    d = d.mid(modo == u'B' ? 5 : 1);
                }
            }
            if (numero(p, 1, 2) == 1)
                m_r.avisos << QStringLiteral("^BQ: modelo 1 desenhado como modelo 2");
            s = codifica(BARCODE_QRCODE, DATA_MODE, bytes(d), nivel);
        } else { // B7: PDF417
            // ^B7 takes row height, security level (0 to 8) and column count (0 to 30).
            const int alturaLinha = std::max(1, numero(p, 1, m_alturaCodigo));
            const int seguranca = std::clamp(numero(p, 2, 0), 0, 8);
            const int colunas = std::clamp(numero(p, 3, 0), 0, 30);
            s = codifica(BARCODE_PDF417, DATA_MODE, bytes(dados), seguranca, colunas);
            // Rows are stretched to the requested height: 10 rows in 30 height units with row
            // height 6 give moduloY 2, so each row is 6 dots.
            if (s.erro.isEmpty())
                moduloY = double(alturaLinha) * s.linhas / std::max(1.0, s.altura);
        }
        // A failed 2D symbol shows as a hatched box of 20 by 20 modules.
        if (!s.erro.isEmpty())
            return desenhoFalho(s.erro, 20 * moduloX, 20 * moduloY);
        const double W = s.largura * moduloX, H = s.altura * moduloY;
        // With ^FT the symbol's bottom edge rests on the origin.
        const QTransform t = colocacao(orientacao, c.tipografado, c.x, c.y, W, H, H);
        acrescenta([=, this](QPainter &pt) {
            pt.setTransform(t);
            preparaTinta(pt, reverso, false);
            pt.setPen(Qt::NoPen);
            for (const QRectF &r : s.barras)
                pt.drawRect(QRectF(r.x() * moduloX, r.y() * moduloY, r.width() * moduloX, r.height() * moduloY));
        });
        return;
    }

    // Linear symbols: bars of the ^BY module, as tall as asked, with the interpretation line.
    int altura = m_alturaCodigo;
    // By default the legend is printed, below the bars.
    bool legenda = true, acima = false;
    Simbolo s;
    if (tipo == QLatin1String("BC")) {
        // ^BC takes orientation, height, legend, legend above, check digit (not read here) and
        // mode.
        altura = numero(p, 1, m_alturaCodigo);
        legenda = sim(p, 2, true);
        acima = sim(p, 3, false);
        const QChar modo = letra(p, 5, u'N');
        // Mode D: the data is a GS1 string, either parenthesised or with >8 separators.
        if (modo == u'D') {
            const QString ais = gs1DeTexto(dados);
            s = ais.isEmpty() ? falha(QStringLiteral("dados GS1 inválidos"))
                              : codifica(BARCODE_GS1_128, GS1_MODE, ais.toLatin1());
        } else {
            // Invocation codes: >8 is FNC1 (leading: a GS1-128 symbol; later: a separator), >; >: >9 pick
            // a code set (zint picks its own), >< >0 >= stand for ^ > ~.
            QString plano;
            bool gs1 = false;
            for (qsizetype i = 0; i < dados.size(); ++i) {
                // Mode A takes '>' literally; a '>' at the very end is also kept.
                if (dados[i] == u'>' && i + 1 < dados.size() && modo != u'A') {
                    const QChar k = dados[++i];
                    switch (k.unicode()) {
                    case '8':
                        // Example: ">80107891234567890>821ABC" becomes GS1 with elements 01 and
                        // 21. A >8 inside data that did not start with one is dropped.
                        if (plano.isEmpty())
                            gs1 = true;
                        else if (gs1)
                            plano += u'\x1d';
                        break;
                    case '<': plano += u'^'; break;
                    case '0': plano += u'>'; break;
                    case '=': plano += u'~'; break;
                    case ';': case ':': case '9': case '5': case '6': case '7': case '1': case '2': case '3': case '4':
                        break;
                    // Unknown codes are kept together with their '>'.
                    default: plano += u'>'; plano += k; break;
                    }
                    continue;
                }
                plano += dados[i];
            }
            if (gs1) {
                const QString ais = gs1Colchetes(plano.split(u'\x1d', Qt::SkipEmptyParts));
                s = ais.isEmpty() ? falha(QStringLiteral("dados GS1 inválidos"))
                                  : codifica(BARCODE_GS1_128, GS1_MODE, ais.toLatin1());
            } else {
                s = codifica(BARCODE_CODE128, DATA_MODE, bytes(plano));
                // The legend shows the data without invocation codes, not zint's own text.
                s.texto = plano;
            }
        }
    } else if (tipo == QLatin1String("B3")) {
        // ^B3 takes orientation, check digit, height, legend and legend above.
        altura = numero(p, 2, m_alturaCodigo);
        legenda = sim(p, 3, true);
        acima = sim(p, 4, false);
        s = codifica(BARCODE_CODE39, DATA_MODE, dados.toLatin1(), -1, sim(p, 1, false) ? 1 : 0);
        // The legend is wrapped in asterisks only when the symbol encoded.
        if (s.erro.isEmpty())
            s.texto = u'*' + dados + u'*';
    } else {
        // The other linear types share orientation, height, legend, legend above and check digit;
        // only ^B2 uses the check digit.
        altura = numero(p, 1, m_alturaCodigo);
        legenda = sim(p, 2, true);
        acima = sim(p, 3, false);
        const bool verifica = sim(p, 4, false);
        // ^BE and ^B8 both encode as zint's EAN type.
        if (tipo == QLatin1String("BE") || tipo == QLatin1String("B8"))
            s = codifica(BARCODE_EANX, DATA_MODE, dados.toLatin1());
        else if (tipo == QLatin1String("BU"))
            s = codifica(BARCODE_UPCA, DATA_MODE, dados.toLatin1());
        else if (tipo == QLatin1String("B2"))
            s = codifica(BARCODE_C25INTER, DATA_MODE, dados.toLatin1(), -1, verifica ? 1 : 0);
        else // BI
            s = codifica(BARCODE_C25IND, DATA_MODE, dados.toLatin1());
    }
    // A height of zero or less still draws one-dot bars.
    altura = std::max(1, altura);
    const double modulo = m_modulo;
    // The failure box is 40 modules wide or 11 modules per character, whichever is more: 10
    // characters at module 2 give 220 dots.
    if (!s.erro.isEmpty())
        return desenhoFalho(s.erro, std::max<double>(40 * modulo, 11.0 * dados.size() * modulo), altura);

    Fonte fl;
    // The legend is nine modules high, kept between 10 and 60 dots: module 2 gives 18 dots.
    fl.altura = std::clamp(int(std::lround(modulo * 9)), 10, 60);
    fl.largura = fl.altura;
    const QFont fonte = fonteQt(fl);
    const QFontMetricsF m(fonte);
    const double W = s.largura * modulo;
    // Room for the legend: an 18-dot font and module 2 give round(20.7 + 2) = 23 dots.
    const double espaco = legenda ? std::round(fl.altura * 1.15 + modulo) : 0;
    const double H = altura + espaco;
    // A legend above pushes the bars down by its space.
    const double topoBarras = acima ? espaco : 0;
    // With ^FT the bottom of the bars, not of the legend, sits on the origin.
    const QTransform t = colocacao(orientacao, c.tipografado, c.x, c.y, W, H, topoBarras + altura);
    // Stretches zint's height units to the requested height; the floor avoids dividing by zero.
    const double escalaY = altura / std::max(1e-9, s.altura);
    acrescenta([=, this](QPainter &pt) {
        pt.setTransform(t);
        preparaTinta(pt, reverso, false);
        pt.setPen(Qt::NoPen);
        for (const QRectF &r : s.barras)
            pt.drawRect(QRectF(r.x() * modulo, topoBarras + r.y() * escalaY, r.width() * modulo, r.height() * escalaY));
        if (legenda && !s.texto.isEmpty()) {
            pt.setRenderHint(QPainter::TextAntialiasing);
            preparaTinta(pt, reverso, false);
            pt.setFont(fonte);
            const double w = m.horizontalAdvance(s.texto);
            // Baseline: one ascent below the top when the legend is above; otherwise one module
            // below the bars plus the ascent.
            const double y = acima ? m.ascent() : altura + modulo + m.ascent();
            // The legend is centred on the symbol's width.
            pt.drawText(QPointF((W - w) / 2, y), s.texto);
        }
    });
}

// A file layout's text that is not ZPL: its lines in a fixed-width face, 3 mm high.
QImage textoSimples(const QString &texto, int dpmm)
{
    // Every kind of line ending becomes \n, so each line is drawn separately.
    QString t = texto;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    const QStringList linhas = t.split(u'\n');
    QFont f(kFamiliaFixa);
    // Letters are 3 mm high with 2 mm margins: at 8 dots per mm, 24 and 16 dots.
    f.setPixelSize(3 * dpmm);
    const QFontMetricsF m(f);
    const int margem = 2 * dpmm;
    // The page is at least 4 by 6 inches and grows to the widest line and the line count, then is
    // held to 8000 by 4000 dots; lines past the bottom are cut off.
    double largura = 4 * 25.4 * dpmm;
    for (const QString &l : linhas)
        largura = std::max(largura, m.horizontalAdvance(l) + 2 * margem);
    const double altura = std::max(6 * 25.4 * dpmm, m.lineSpacing() * linhas.size() + 2 * margem);
    QImage img(int(std::min(largura, 8000.0)), int(std::min(altura, double(kMaxPontos) / 8000)), QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(f);
    p.setPen(Qt::black);
    for (int i = 0; i < linhas.size(); ++i)
        p.drawText(QPointF(margem, margem + m.ascent() + i * m.lineSpacing()), linhas[i]);
    return img;
}

} // namespace

int PontosPorMmResolucao(const QString &resolucao)
{
    // Surrounding blanks are ignored: "2" gives 12, "3" gives 24, and anything else, empty
    // included, gives 8 dots per mm.
    const QString r = resolucao.trimmed();
    if (r == QLatin1String("2"))
        return 12;
    if (r == QLatin1String("3"))
        return 24;
    return 8;
}

EtiquetaRenderizada RenderizaZPL(const QString &zpl, int pontosPorMm, int alturaMaxima)
{
    EtiquetaRenderizada r;
    // Resolution is held between 1 and 48 dots per mm; the renderer fills r in place.
    Renderizador(std::clamp(pontosPorMm, 1, 48), r, alturaMaxima).executa(zpl);
    return r;
}

EtiquetaRenderizada RenderizaEtiqueta(const QString &texto, int pontosPorMm, int alturaMaxima)
{
    // Any ^XA, in either case, marks the text as ZPL.
    if (texto.contains(QLatin1String("^XA"), Qt::CaseInsensitive))
        return RenderizaZPL(texto, pontosPorMm, alturaMaxima);
    EtiquetaRenderizada r;
    QImage img = textoSimples(texto, std::clamp(pontosPorMm, 1, 48));
    // Plain text is drawn full size and then shrunk, unlike ZPL, which is drawn small from the
    // start.
    if (alturaMaxima > 0 && img.height() > alturaMaxima)
        img = img.scaledToHeight(alturaMaxima, Qt::SmoothTransformation);
    r.paginas << img;
    return r;
}
