#pragma once
// The numeric edit of the plug-in's windows: the operator types a plain fixed-point number while the
// control has the focus, and sees it formatted (thousands grouped) when it has not.

#include <QLineEdit>

#include <functional>

class TNumEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TNumEdit(QWidget *parent = nullptr);

    Qt::Alignment Alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment a);
    int Decimals() const { return m_decimals; }
    void setDecimals(int d);
    bool ShowSeparator() const { return m_showSeparator; }
    void setShowSeparator(bool s);

    // The value of the text: only its digits and its first decimal separator count; a leading '-'
    // makes it negative. The control's own name as text (the designer's placeholder) is 0.
    long double Value() const;
    void setValue(long double v);

    // Both 0: no range.
    long double MinValue() const { return m_min; }
    long double MaxValue() const { return m_max; }
    void setMinValue(long double v) { m_min = v; }
    void setMaxValue(long double v) { m_max = v; }
    bool temRange() const { return m_min != 0 || m_max != 0; }

    // Leaving with a value outside the range calls this (a beep when unset); the focus stays.
    std::function<void(TNumEdit *)> OnOutOfRange;

    // Text in fixed notation with Decimals digits and the process decimal separator ("1234,50").
    QString textoFixo(long double v) const;
    // What the unfocused control shows ("1.234,50" with the separator on).
    QString textoExibido() const;

    // The refusal sound; a test can count it through the signal.
    void beep();

signals:
    void entrou();
    void saiu();
    void recusado();

protected:
    bool event(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    // The edit rules for one typed character; false when it is dropped.
    bool aplicaCaractere(QChar c);
    void reescreveTexto();

    Qt::Alignment m_alignment = Qt::AlignRight;
    int m_decimals = 2;
    bool m_showSeparator = true;
    long double m_min = 0;
    long double m_max = 0;
};
