/*
 * Implements TNumEdit, a line edit whose text holds a plain fixed-point number using the format
 * settings' decimal separator; when unfocused it draws a grouped, rounded rendering instead. Value
 * parses the text on every call, so the text is the only store of the number; setValue,
 * setDecimals and focus-in all rewrite it through textoFixo. keyPressEvent feeds each printable
 * character to aplicaCaractere, which may edit the text itself and returns whether the character
 * should still be inserted. focusOutEvent enforces the optional range by calling OnOutOfRange or
 * beeping, then pulls the focus back.
 */
#include "dialogs/numedit.h"

#include "platform/format.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>

#include <cstdlib>
#include <locale>
#include <sstream>

namespace {

QChar separador() { return pa::formatSettings().decimalSeparator; }

// Returns 0 when extraction fails. The caller always prepends "0", so empty input parses as 0, not
// as a failure.
long double paraLongDouble(const QString &digitos)
{
    // Classic locale: the digits were already reduced to "0123.45".
    std::istringstream in(digitos.toStdString());
    in.imbue(std::locale::classic());
    long double v = 0;
    in >> v;
    return in.fail() ? 0 : v;
}

} // namespace

TNumEdit::TNumEdit(QWidget *parent) : QLineEdit(parent)
{
    // With no text yet, reescreveTexto turns the empty string into zero with the default two
    // decimals, e.g. "0,00" when the separator is a comma.
    QLineEdit::setAlignment(m_alignment | Qt::AlignVCenter);
    reescreveTexto();
}

void TNumEdit::setAlignment(Qt::Alignment a)
{
    // Only the horizontal bits are kept; vertical centring is always added, both for the base and
    // for paintEvent's drawText.
    m_alignment = a & Qt::AlignHorizontal_Mask;
    QLineEdit::setAlignment(m_alignment | Qt::AlignVCenter);
    update();
}

void TNumEdit::setDecimals(int d)
{
    // The value is read before the count changes and written back afterwards, so the text is
    // re-rounded. For example, "12,37" becomes "12,4" when going to one decimal. Negative counts
    // clamp to 0.
    const long double v = Value();
    m_decimals = qMax(0, d);
    setValue(v);
}

void TNumEdit::setShowSeparator(bool s)
{
    m_showSeparator = s;
    update();
}

long double TNumEdit::Value() const
{
    const QString t = text();
    if (!objectName().isEmpty() && t == objectName())
        return 0;
    QString limpo;
    bool temSeparador = false;
    // Example with ',' as separator: "-1.234,5" keeps "1234", turns the first ',' into '.', and
    // parses "01234.5" as 1234.5; the leading '-' then negates it. Grouping dots, a second
    // separator and a '-' anywhere but first are dropped.
    for (QChar c : t) {
        if (c >= u'0' && c <= u'9')
            limpo += c;
        else if (c == separador() && !temSeparador) {
            limpo += u'.';
            temSeparador = true;
        }
    }
    const long double v = paraLongDouble(QStringLiteral("0") + limpo);
    return t.startsWith(u'-') ? -v : v;
}

QString TNumEdit::textoFixo(long double v) const
{
    // The value is rounded half away from zero first, then printed with exactly m_decimals digits.
    // QString::number always writes '.', which is then swapped for the configured separator.
    QString s = QString::number(pa::roundHalfAway(double(v), m_decimals), 'f', m_decimals);
    s.replace(u'.', separador());
    return s;
}

QString TNumEdit::textoExibido() const
{
    if (!m_showSeparator)
        return textoFixo(Value());
    // Builds a pattern such as "#,##0.00" for two decimals, or "#,##0" for none; the grouped text
    // itself comes from pa::formatFloat.
    QString padrao = QStringLiteral("#,##0");
    if (m_decimals > 0)
        padrao += u'.' + QString(m_decimals, u'0');
    return pa::formatFloat(padrao, double(Value()));
}

void TNumEdit::setValue(long double v)
{
    // Reselecting while focused makes the next keystroke replace the whole number.
    setText(textoFixo(v));
    if (hasFocus())
        selectAll();
    update();
}

void TNumEdit::reescreveTexto() { setValue(Value()); }

void TNumEdit::beep()
{
    // The signal is emitted before the beep, so a test sees each refusal even when no sound device
    // exists.
    emit recusado();
    QApplication::beep();
}

bool TNumEdit::aplicaCaractere(QChar c)
{
    const QChar sep = separador();
    // Both ',' and '.' stand for the decimal separator, whichever one the format uses.
    if (c == u',' || c == u'.')
        c = sep;
    const bool aceito = (c >= u'0' && c <= u'9') || c == u'-' || c == sep;
    if (!aceito) {
        beep();
        return false;
    }

    const QString t = text();
    const int pos = cursorPosition();
    const bool selecao = hasSelectedText();
    const int inicioSel = selecao ? selectionStart() : pos;
    const int tamSel = selecao ? int(selectedText().size()) : 0;
    // True when the selection covers the whole text, as after focus-in or the first click.
    const bool tudoSelecionado = selecao && tamSel == t.size();

    // A digit in front of the minus sign would make the text meaningless.
    if (t.startsWith(u'-') && pos == 0 && !selecao && c != u'-')
        return false;
    // A field with zero decimals accepts no separator; the key is dropped silently.
    if (c == sep && m_decimals == 0)
        return false;

    // The minus key toggles the sign instead of inserting, keeping the cursor the same distance
    // from the end. Example: "12,50" with the cursor after "2" (pos 2, 3 from the end) becomes
    // "-12,50" with the cursor at 6-3=3, still after "2".
    if (c == u'-') {
        if (tudoSelecionado)
            return true; // typed over the whole text: a fresh number starts with its sign
        const int doFim = t.size() - pos;
        QString novo = t;
        if (novo.startsWith(u'-'))
            novo.remove(0, 1);
        else
            novo.prepend(u'-');
        setText(novo);
        setCursorPosition(qMax(0, int(novo.size()) - doFim));
        return false;
    }

    if (c == sep) {
        // What stays of the text once the selection is typed over.
        const QString resto = t.left(inicioSel) + t.mid(inicioSel + tamSel);
        const int existente = resto.indexOf(sep);
        // If a separator survives outside the selection, the cursor jumps just past it instead of
        // a second one being added. Its index is shifted by the selection length when it lies
        // after the selection, because resto lacks those characters.
        if (existente >= 0) {
            setCursorPosition(existente + (existente >= inicioSel ? tamSel : 0) + 1);
            return false;
        }
        // The text is cut so that at most m_decimals characters follow the insertion point, and
        // true lets the separator go in there. Example with 2 decimals: "12345" with the cursor at
        // 2 becomes "1234", then "12,34".
        setText(resto.left(inicioSel + m_decimals));
        setCursorPosition(inicioSel);
        return true;
    }

    // A digit past the separator with every decimal place filled.
    const int pSep = t.indexOf(sep);
    // With every decimal place filled and the cursor among the decimals, the last digit is dropped
    // so the new one is inserted at the cursor. Example: "1,25" with the cursor just after the
    // separator becomes "1,2", then typing '7' gives "1,72". At the very end the key is refused.
    if (pSep >= 0 && pos > pSep && !selecao && t.size() - pSep - 1 >= m_decimals) {
        if (pos >= t.size()) {
            beep();
            return false;
        }
        setText(t.left(t.size() - 1));
        setCursorPosition(pos);
    }
    return true;
}

bool TNumEdit::event(QEvent *e)
{
    // Only the clipboard keys belong to the field; other Ctrl keys stay the window's shortcuts.
    if (e->type() == QEvent::ShortcutOverride) {
        auto *k = static_cast<QKeyEvent *>(e);
        // The keypad modifier is masked out so Ctrl on keypad keys counts as plain Ctrl. Accepting
        // the override keeps copy, cut and paste inside the field; ignoring it leaves other Ctrl
        // keys to shortcuts.
        if ((k->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
            if (k->key() == Qt::Key_C || k->key() == Qt::Key_V || k->key() == Qt::Key_X)
                e->accept();
            else
                e->ignore();
            return true;
        }
    }
    return QLineEdit::event(e);
}

void TNumEdit::keyPressEvent(QKeyEvent *e)
{
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    // Ctrl or Meta with any letter other than C, V or X is refused with a beep, so keys such as
    // Ctrl+Z or Ctrl+A never reach the base editor. Other modified keys, such as arrows, get base
    // behaviour.
    if (mods & (Qt::ControlModifier | Qt::MetaModifier)) {
        if (mods == Qt::ControlModifier && (e->key() == Qt::Key_C || e->key() == Qt::Key_V || e->key() == Qt::Key_X)) {
            QLineEdit::keyPressEvent(e);
            return;
        }
        if (e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z) {
            beep();
            e->accept();
            return;
        }
        QLineEdit::keyPressEvent(e);
        return;
    }
    const QString texto = e->text();
    const bool imprimivel = !texto.isEmpty() && texto.at(0).isPrint();
    // Backspace and keys without printable text keep QLineEdit behaviour, so deletions and
    // navigation bypass aplicaCaractere.
    if (e->key() == Qt::Key_Backspace || !imprimivel) {
        QLineEdit::keyPressEvent(e);
        return;
    }
    // A key event may carry several characters; each one is checked and inserted on its own.
    for (QChar c : texto) {
        if (c == u',' || c == u'.')
            c = separador();
        if (aplicaCaractere(c))
            insert(QString(c));
    }
    e->accept();
}

void TNumEdit::focusInEvent(QFocusEvent *e)
{
    QLineEdit::focusInEvent(e);
    // Focus-in drops the grouped look: the text is rewritten in plain fixed notation and fully
    // selected, so typing replaces the value.
    setText(textoFixo(Value()));
    selectAll();
    emit entrou();
}

void TNumEdit::focusOutEvent(QFocusEvent *e)
{
    QLineEdit::focusOutEvent(e);
    const long double v = Value();
    // A range exists only when min or max is nonzero. Example: min 0, max 100 and a value of 150
    // triggers the callback or a beep, and saiu is not emitted.
    if (temRange() && (v < m_min || v > m_max)) {
        if (OnOutOfRange)
            OnOutOfRange(this);
        else
            beep();
        selectAll();
        // The focus is still moving away right now; take it back once it has settled.
        QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
        return;
    }
    // Repaints in the grouped form now that the focus has gone.
    update();
    emit saiu();
}

void TNumEdit::mousePressEvent(QMouseEvent *e)
{
    // The first click only takes the focus and selects everything, so it never drops the cursor
    // into the middle of the number; later clicks behave normally.
    if (!hasFocus()) {
        setFocus(Qt::MouseFocusReason);
        selectAll();
        e->accept();
        return;
    }
    QLineEdit::mousePressEvent(e);
}

void TNumEdit::paintEvent(QPaintEvent *e)
{
    if (hasFocus()) {
        QLineEdit::paintEvent(e);
        return;
    }
    // Unfocused, the base painting is bypassed: the style draws the frame, then textoExibido is
    // drawn in the enabled or disabled text colour, inset by 2 pixels on each side of the contents
    // rect.
    QPainter p(this);
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &opt, &p, this);
    const QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &opt, this).adjusted(2, 0, -2, 0);
    p.setFont(font());
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    p.drawText(area, int(m_alignment | Qt::AlignVCenter), textoExibido());
}
