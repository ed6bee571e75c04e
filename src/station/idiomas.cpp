/*
 * Translates the station's Portuguese captions into Spanish or English from a table compiled into
 * the program. A hash built on first use maps each Portuguese text to its row, and traduz picks
 * the column by language number. translate is what Qt calls for each tr(); it answers only for
 * texts in the table, so any other text falls through to other installed translators. aplicaIdioma
 * keeps a single translator behind a function-local pointer, and removeIdioma removes and deletes
 * it.
 */
#include "station/idiomas.h"

#include <QCoreApplication>
#include <QHash>

namespace {

struct Traducao {
    const char *pt;
    const char *es;
    const char *en;
};

// Rows are matched on the Portuguese text exactly, accents and case included, so a tr() text
// spelled any other way is not found and shows as written.
const Traducao kTabela[] = {
    {"Produção Automática - Asuan", "Producción Automática - Asuan", "Automatic Production - Asuan"},
    {"Produção Automática - Conexão Balança/Leitor Serial", "Producción Automática - Conexión Balanza/Lector Serial",
     "Automatic Production - Scale/Serial Reader Connection"},
    {"Linha de Produção", "Línea de Producción", "Production Line"},
    {"Data de Produção", "Fecha de Producción", "Production Date"},
    {"Estação de Trabalho", "Estación de Trabajo", "Workstation"},
    {"Iniciar", "Iniciar", "Start"},
    {"Parar", "Detener", "Stop"},
    {"Atualiza Informações", "Actualiza Informaciones", "Refresh Information"},
    {"Tabela de Erros PLC/ERP", "Tabla de Errores PLC/ERP", "PLC/ERP Error Table"},
    {"Registro", "Registro", "Record"},
    {"Serial", "Serial", "Serial"},
    {"Produto", "Producto", "Product"},
    {"Descrição", "Descripción", "Description"},
    {"Peso Bruto", "Peso Bruto", "Gross Weight"},
    {"Tara", "Tara", "Tare"},
    {"Peso Liquido", "Peso Neto", "Net Weight"},
    {"Qtd", "Cant.", "Qty"},
    {"OP", "OP", "PO"},
    {"Número", "Número", "Number"},
    {"Mensagem", "Mensaje", "Message"},
    {"Legendas:", "Leyendas:", "Legend:"},
    {"Erros gerais", "Errores generales", "General errors"},
    {"Caixa já utilizada", "Caja ya utilizada", "Box already used"},
    {"Monitorar", "Monitorear", "Monitor"},
    {"Reiniciar Processo Automaticamente", "Reiniciar Proceso Automáticamente", "Restart Process Automatically"},
    {"F10", "F10", "F10"},
    {"- Parar Automação Asuan", "- Detener Automatización Asuan", "- Stop Asuan Automation"},
    {"Mostrar as estatísticas da linha", "Mostrar las estadísticas de la línea", "Show the line's statistics"},
    {"Turno atual", "Turno actual", "Current shift"},
    {"Dia inteiro", "Día entero", "Whole day"},
    {"Caixas boas", "Cajas buenas", "Good boxes"},
    {"Rejeitadas", "Rechazadas", "Rejected"},
    {"Peso líquido (kg)", "Peso neto (kg)", "Net weight (kg)"},
    {"Caixas por hora", "Cajas por hora", "Boxes per hour"},
    {"Rejeições por código", "Rechazos por código", "Rejects by code"},
    {"Relatório do turno", "Informe del turno", "Shift report"},
};

// The values point into kTabela, which lives as long as the program. If two rows share a
// Portuguese text, insert keeps the later one.
const QHash<QString, const Traducao *> &indice()
{
    static const QHash<QString, const Traducao *> h = [] {
        QHash<QString, const Traducao *> r;
        for (const Traducao &t : kTabela)
            r.insert(QString::fromUtf8(t.pt), &t);
        return r;
    }();
    return h;
}

// This is the installed translator, null while there is none; aplicaIdioma and removeIdioma change
// it through this reference.
TTradutorEstacao *&instalado()
{
    static TTradutorEstacao *t = nullptr;
    return t;
}

} // namespace

// Example: traduz(3, "Parar") gives "Stop". traduz(1, "Parar"), traduz(4, "Parar") and any text
// not in the table all return the text unchanged.
QString TTradutorEstacao::traduz(int idioma, const QString &fonte)
{
    const Traducao *t = indice().value(fonte);
    if (!t || idioma == 1)
        return fonte;
    if (idioma == 2)
        return QString::fromUtf8(t->es);
    if (idioma == 3)
        return QString::fromUtf8(t->en);
    return fonte;
}

QString TTradutorEstacao::translate(const char *, const char *sourceText, const char *, int) const
{
    // An empty result tells Qt this translator has no entry, so Qt keeps looking and in the end
    // shows the source text.
    if (m_idioma == 1 || !sourceText)
        return QString();
    const QString fonte = QString::fromUtf8(sourceText);
    if (!indice().contains(fonte))
        return QString();
    return traduz(m_idioma, fonte);
}

void aplicaIdioma(int idioma)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    TTradutorEstacao *&t = instalado();
    // The translator is removed before any install, so it is never installed twice. For language 1
    // it stays removed and the source texts show.
    if (t)
        QCoreApplication::removeTranslator(t);
    if (idioma == 2 || idioma == 3) {
        // The translator is made once, as a child of the application, and reused. The language is
        // set before installing so the language-change event already finds it.
        if (!t)
            t = new TTradutorEstacao(app);
        t->setIdioma(idioma);
        QCoreApplication::installTranslator(t);
    }
}

void removeIdioma()
{
    TTradutorEstacao *&t = instalado();
    if (!t)
        return;
    if (QCoreApplication::instance())
        QCoreApplication::removeTranslator(t);
    delete t;
    t = nullptr;
}
