#pragma once
// The plug-in's report preview: the report's pages in a viewer with page navigation, zoom and
// printing through the platform's print dialog.

#include "dialogs/excecao.h"

#include <QDialog>
#include <QPageLayout>

#include <functional>

class QComboBox;
class QLabel;
class QMenu;
class QPagedPaintDevice;
class QPrinter;
class QPrintPreviewWidget;
class QScrollBar;
class QToolBar;
class QToolButton;
class TNumEdit;

// A report: knows its paper and paints all its pages on any paged device (screen preview, printer,
// PDF file), starting a new page on the device between pages.
class TRelatorio {
public:
    virtual ~TRelatorio() = default;
    virtual QString titulo() const = 0;
    virtual QPageLayout layoutPagina() const = 0;
    // Returns the number of pages painted.
    virtual int imprime(QPagedPaintDevice *dispositivo) = 0;
};

class TF_Preview : public pa::ComExcecaoTratada<QDialog> {
    Q_OBJECT
public:
    explicit TF_Preview(QWidget *parent = nullptr);
    ~TF_Preview() override;

    QPrintPreviewWidget *ppViewer1 = nullptr;
    QToolBar *ToolBar1 = nullptr;
    QToolButton *B_Sair = nullptr;
    QToolButton *B_Imprime = nullptr;
    QToolButton *SpeedButton3 = nullptr;
    QToolButton *SpeedButton4 = nullptr;
    QToolButton *SpeedButton5 = nullptr;
    QToolButton *SpeedButton6 = nullptr;
    TNumEdit *NumEdit1 = nullptr;
    QLabel *Label2 = nullptr;
    QComboBox *AdrockComboBox1 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *L_Status = nullptr;
    QMenu *PopupMenu1 = nullptr;
    bool Executed = false;

    // Attaches the report and shows the window modally; returns when it is closed.
    void Execute(TRelatorio *relatorio);
    // Attaches the report without showing (the window can then be shown by the caller).
    void setRelatorio(TRelatorio *relatorio);
    TRelatorio *relatorio() const { return m_relatorio; }

    // The print dialog: configures the printer and answers true to print. The default is the
    // platform's print dialog; a test or an unattended run can replace it.
    using DialogoImpressao = std::function<bool(QPrinter &printer, QWidget *parent)>;
    static DialogoImpressao setDialogoImpressao(DialogoImpressao dialogo);

    int paginaAtual() const;
    int totalPaginas() const;

    // Handlers.
    void FormShow();
    void SpeedButton3Click();
    void SpeedButton4Click();
    void SpeedButton5Click();
    void SpeedButton6Click();
    void B_ImprimeClick();
    void B_SairClick();
    void NumEdit1Enter();
    void NumEdit1Exit();
    // True when the key was taken.
    bool NumEdit1KeyDown(QKeyEvent *e);
    void AdrockComboBox1Change();
    void ppViewer1PageChange();
    void ppViewer1StatusChange(const QString &status);
    void Imprime1Click() { B_ImprimeClick(); }
    void Irparapgina1Click();
    void Zoom1Click();
    void Sair1Click() { B_SairClick(); }

    // The viewer's vertical scroll bar (tests read it).
    QScrollBar *barraVertical() const;
    QScrollBar *barraHorizontal() const;

protected:
    void showEvent(QShowEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void vaiParaPagina(int pagina);
    // The current page's top and bottom in the viewer's scroll coordinates.
    bool limitesPagina(int pagina, int *topo, int *base) const;
    void rolaParaTopoDaPagina();
    void rolaParaBaseDaPagina();

    TRelatorio *m_relatorio = nullptr;
    QPrinter *m_printer = nullptr;
    int m_ultimaPagina = 0;
};
