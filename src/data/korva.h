#pragma once
// The small database and environment routines every part of the station uses. Each runs one
// statement on its own short-lived query over "Data_Base".

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariant>

// Month names 1..12 and movement kinds 1..3 (index 0 unused).
extern const QString Meses[13];
extern const QString TiposMovimentacao[4];
// The name of the base single-record window currently shown; empty when none.
extern QString NomeFormSingleAtual;

// Server date and time as a day number.
double DataHoraServidor();
QString UsuarioBanco();
// The session's company as an integer variant.
QVariant EmpresaConectada();
QString NomeEmpresa(double codigoEmpresa);
// The connected company's logo; a null image when there is none or it cannot be read.
QImage LogotipoEmpresa();
// One column of the configuration row; Null when the table is empty. The column is a fixed text
// of the caller, never data.
void ParametroConfiguracao(const QString &coluna, QVariant &valor);
// The first column of the first row of "table where keyColumn = key [and (condition)]", Null when
// there is none. Table, columns and condition are fixed texts of the caller; the key is bound.
void BuscaValor(const QString &tabela, const QString &coluna, const QString &colunaChave, QVariant &valor,
                const QVariant &chave, const QString &condicao = QString());
// The next value of a sequence; any failure becomes "Sequence <name> não existe!".
double ProximoSequencial(const QString &sequencia);
void LimpaClausulaIn(int chave);
// Numbers go to NUMERO, dates to DATA, texts to CARACTER; anything else raises "Tipo de dado inválido!".
void InsereClausulaIn(int chave, const QVariant &valor);
// LimpaClausulaIn and an InsereClausulaIn of every text (to CARACTER), in one statement.
void DefineClausulaIn(int chave, const QStringList &textos);
void MarcaUtilizacaoLayout(const QString &databaseName, double idLayout);
// The remote-desktop client name when it is usable, else the computer name; upper case.
QString NomeEstacao();
// Pairs of hexadecimal digits read as UTF-16LE bytes; stops at the first invalid pair.
QString HexParaUnicode(const QString &hex);

// The station name from explicit inputs, for hosts and tests that know them.
QString NomeEstacaoDe(const QString &clientName, const QString &computerName);
