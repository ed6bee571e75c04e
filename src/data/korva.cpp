/*
 * Helpers that each open one short-lived pa::Query, run a single statement and return its first
 * field: server time, user and company, configuration and key lookups, sequence numbers and the
 * CLAUSULA_IN key lists. Values bound as untyped parameters are first turned into server-readable
 * text by dbText. The remaining routines need no database: the station name, taken from the
 * remote-desktop client name or the host name, and decoding hexadecimal text as UTF-16LE.
 */
#include "data/korva.h"

#include "platform/database.h"

#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <unistd.h>

// Index 0 is an empty string so a month number indexes directly: Meses[3] is "Março";
// TiposMovimentacao works the same way for kinds 1 to 3.
const QString Meses[13] = {QString(),
                           QStringLiteral("Janeiro"), QStringLiteral("Fevereiro"), QStringLiteral("Março"),
                           QStringLiteral("Abril"), QStringLiteral("Maio"), QStringLiteral("Junho"),
                           QStringLiteral("Julho"), QStringLiteral("Agosto"), QStringLiteral("Setembro"),
                           QStringLiteral("Outubro"), QStringLiteral("Novembro"), QStringLiteral("Dezembro")};
const QString TiposMovimentacao[4] = {QString(), QStringLiteral("Expedição"), QStringLiteral("Receção"),
                                      QStringLiteral("Devolução")};
QString NomeFormSingleAtual;

namespace {

// A value as the server should read it: numbers in the C locale, dates in ISO form.
QString dbText(const QVariant &v)
{
    switch (v.typeId()) {
    // QString::number always formats in the C locale, so 1234.5 becomes "1234.5" whatever the
    // station's locale, and the shortest round-trip precision keeps 0.1 as "0.1".
    case QMetaType::Double: case QMetaType::Float:
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    // Date-times are sent to whole seconds only; milliseconds and time zone are dropped. Every
    // type not listed, integers and strings included, falls through to QVariant::toString.
    case QMetaType::QDateTime: return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case QMetaType::QDate: return v.toDate().toString(Qt::ISODate);
    default: return v.toString();
    }
}

} // namespace

double DataHoraServidor()
{
    pa::Query q;
    // localtimestamp(0) rounds to whole seconds, so the day number carries no fraction of a
    // second.
    q.setSql(QStringLiteral("SELECT localtimestamp(0) \"Data\""));
    q.open();
    return q.field(QStringLiteral("Data")).asDayNumber();
}

QString UsuarioBanco()
{
    pa::Query q;
    q.setSql(QStringLiteral("select current_user \"USER\""));
    q.open();
    return q.field(QStringLiteral("USER")).asString();
}

QVariant EmpresaConectada()
{
    pa::Query q;
    q.setSql(QStringLiteral("select pkg_korva.get_empresa() EMPRESA"));
    q.open();
    // The value is narrowed to int before wrapping, so callers get an Int variant rather than the
    // server's numeric type.
    return QVariant(int(q.field(QStringLiteral("EMPRESA")).asInteger()));
}

QString NomeEmpresa(double codigoEmpresa)
{
    // Zero or negative codes mean all companies and return the fixed label without querying.
    if (codigoEmpresa <= 0)
        return QStringLiteral("<Todas>");
    pa::Query q;
    q.setSql(QStringLiteral("select RAZAO_SOCIAL NOME from KORVA_FIS.EMPRESA WHERE Codigo_Empresa=:empresa"));
    q.param(QStringLiteral("empresa")).setDouble(codigoEmpresa);
    q.open();
    return q.field(QStringLiteral("NOME")).asString().toUpper();
}

QImage LogotipoEmpresa()
{
    // Any failure, from the query or the field, yields a null image instead of propagating;
    // QImage::fromData also gives a null image when the bytes are not a known image format.
    try {
        pa::Query q;
        q.setSql(QStringLiteral("SELECT LOGOTIPO FROM KORVA_FIS.EMPRESA"
                                " WHERE CODIGO_EMPRESA = pkg_korva.get_empresa()"));
        q.open();
        if (q.isEmpty() || q.field(QStringLiteral("LOGOTIPO")).isNull())
            return QImage();
        return QImage::fromData(q.field(QStringLiteral("LOGOTIPO")).asBytes());
    } catch (...) {
        return QImage();
    }
}

void ParametroConfiguracao(const QString &coluna, QVariant &valor)
{
    pa::Query q;
    q.setSql(QStringLiteral("SELECT ") + coluna + QStringLiteral(" FROM KORVA.CONFIG_KORVA"));
    q.open();
    // Only the first row is read; an empty table gives an invalid QVariant.
    valor = q.isEmpty() ? QVariant() : q.field(0).value();
}

void BuscaValor(const QString &tabela, const QString &coluna, const QString &colunaChave, QVariant &valor,
                const QVariant &chave, const QString &condicao)
{
    pa::Query q;
    // Example: table KORVA_VEN.PRODUTO, column DIAS_VALIDADE, key column CODIGO_PRODUTO and
    // condition ATIVO = 'S' build SELECT DIAS_VALIDADE FROM KORVA_VEN.PRODUTO WHERE CODIGO_PRODUTO
    // = :1 followed by a new line AND (ATIVO = 'S').
    QString sql = QStringLiteral("SELECT ") + coluna + QStringLiteral(" FROM ") + tabela + QStringLiteral(" WHERE ") +
                  colunaChave + QStringLiteral(" = :1");
    if (!condicao.isEmpty())
        sql += QStringLiteral("\nAND (") + condicao + u')';
    q.setSql(sql);
    // Bound as text of no declared type: the server converts it for the comparison. A Null key binds
    // an empty text, which matches nothing.
    pa::Param &p = q.param(QStringLiteral("1"));
    p.type = pa::ParamType::Unknown;
    p.value = (chave.isValid() && !chave.isNull()) ? QVariant(dbText(chave)) : QVariant(QString());
    // Any key whose text is empty, whether Null, invalid or an empty string, returns Null here
    // without running the statement.
    if (p.value.toString().isEmpty()) {
        valor = QVariant();
        return;
    }
    q.open();
    // Only the first column of the first row counts; further rows are ignored.
    valor = q.isEmpty() ? QVariant() : q.field(0).value();
}

double ProximoSequencial(const QString &sequencia)
{
    // Surrounding spaces are dropped both from the name sent and from the name in the error text.
    const QString name = sequencia.trimmed();
    try {
        pa::Query q;
        q.setSql(QStringLiteral("SELECT nextval(:sequencia) SEQUENCIAL"));
        pa::Param &p = q.param(QStringLiteral("sequencia"));
        p.type = pa::ParamType::Unknown; // read by the server as a relation name
        p.value = name;
        q.open();
        return q.field(QStringLiteral("SEQUENCIAL")).asFloat();
    } catch (const pa::DbConnectionLost &) {
        throw; // the sequence is there; the server is not (the caller waits for it)
    } catch (...) {
        throw pa::DbError(QStringLiteral("Sequence ") + name + QStringLiteral(" não existe!"));
    }
}

void LimpaClausulaIn(int chave)
{
    pa::Query q;
    q.setSql(QStringLiteral("DELETE FROM KORVA.CLAUSULA_IN WHERE CHAVE = :Chave"));
    q.param(QStringLiteral("Chave")).setInt(chave);
    // A key with no rows simply deletes nothing.
    q.execSql();
}

void InsereClausulaIn(int chave, const QVariant &valor)
{
    QString coluna;
    // The column text also closes the column list, so the statement reads INSERT INTO
    // KORVA.CLAUSULA_IN ( CHAVE , NUMERO ) VALUES ( :CHAVE , :DADOS ). Example: QVariant(3.5) goes
    // to NUMERO as "3.5". An invalid QVariant matches no case and raises, while a Null of a listed
    // type inserts Null into its column.
    switch (valor.typeId()) {
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Int: case QMetaType::UInt:
    case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Float: case QMetaType::Double:
    case QMetaType::UChar: case QMetaType::SChar:
        coluna = QStringLiteral("NUMERO ) ");
        break;
    case QMetaType::QDate: case QMetaType::QDateTime:
        coluna = QStringLiteral("DATA )");
        break;
    case QMetaType::QString: case QMetaType::QByteArray: case QMetaType::QChar:
        coluna = QStringLiteral("CARACTER ) ");
        break;
    default:
        throw pa::DbError(QStringLiteral("Tipo de dado inválido!"));
    }
    pa::Query q;
    q.setSql(QStringLiteral("INSERT INTO KORVA.CLAUSULA_IN ( CHAVE , ") + coluna +
             QStringLiteral("VALUES ( :CHAVE , :DADOS )"));
    q.param(QStringLiteral("CHAVE")).setInt(chave);
    pa::Param &dados = q.param(QStringLiteral("DADOS"));
    dados.type = pa::ParamType::Unknown; // the column's own type reads the text
    dados.value = valor.isNull() ? QVariant() : QVariant(dbText(valor));
    q.execSql();
}

void DefineClausulaIn(int chave, const QStringList &textos)
{
    // The texts travel as one JSON array: any text, one parameter, one round trip per list.
    pa::Query q;
    // The delete works on the snapshot taken before the statement, so it never removes the rows
    // the insert adds. An empty list becomes "[]", which only clears the key; :chave appears twice
    // and both take the one bound value.
    q.setSql(QStringLiteral("with limpa as (delete from korva.clausula_in where chave = :chave)"
                            " insert into korva.clausula_in (chave, caracter)"
                            " select :chave, t from jsonb_array_elements_text(cast(:textos as jsonb)) t"));
    q.param(QStringLiteral("chave")).setInt(chave);
    q.param(QStringLiteral("textos")).setText(
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(textos)).toJson(QJsonDocument::Compact)));
    q.execSql();
}

void MarcaUtilizacaoLayout(const QString &databaseName, double idLayout)
{
    // Runs on the connection named by databaseName rather than the default one.
    pa::Query q(databaseName);
    q.setSql(QStringLiteral("select pkg_layout_exp.setar_data_utilizacao(:id_layout_exp)"));
    q.param(QStringLiteral("ID_LAYOUT_EXP")).setDouble(idLayout);
    q.execSql();
}

QString NomeEstacaoDe(const QString &clientName, const QString &computerName)
{
    const QString trimmed = clientName.trimmed();
    // Example: a client name of "ab" (under 4 characters once trimmed), "Console", one holding '?'
    // or the character 0xFF falls back to the computer name. The tests read the trimmed text, but
    // a usable name is returned with its spaces.
    const bool unusable = trimmed.isEmpty() || trimmed == QLatin1String("Console") ||
                          trimmed == QLatin1String("MS Sans Serif") || trimmed.size() < 4 ||
                          clientName.contains(u'?') || clientName.contains(QChar(0xFF));
    return (unusable ? computerName : clientName).toUpper();
}

QString NomeEstacao()
{
    // The computer name as the host reads it: at most 15 characters.
    char buf[256] = {};
    // The buffer is zeroed and one byte is withheld, so the text stays terminated even when the
    // name fills the buffer.
    gethostname(buf, sizeof buf - 1);
    // Only the part before the first dot is kept, so "estacao01.rede.local" gives "estacao01",
    // then cut to 15 characters.
    const QString computer = QString::fromLocal8Bit(buf).section(u'.', 0, 0).left(15);
    return NomeEstacaoDe(qEnvironmentVariable("ClientName"), computer);
}

QString HexParaUnicode(const QString &hex)
{
    QByteArray bytes;
    // An odd final digit is ignored: "41004" reads only the pairs "41" and "00".
    const int pairs = int(hex.size()) / 2;
    bytes.reserve(pairs);
    for (int i = 0; i < pairs; ++i) {
        bool ok = false;
        const int b = hex.mid(i * 2, 2).toInt(&ok, 16);
        // toInt would accept a sign or a leading space, so such pairs are rejected explicitly and
        // end the decoding.
        if (!ok || hex[i * 2] == u'+' || hex[i * 2] == u'-' || hex[i * 2].isSpace())
            break;
        bytes.append(char(b));
    }
    QString out;
    // Bytes pair up low byte first, so 41 00 42 00 gives "AB"; a trailing unpaired byte is
    // dropped.
    const int chars = int(bytes.size()) / 2;
    out.reserve(chars);
    for (int i = 0; i < chars; ++i)
        out += QChar(ushort(uchar(bytes[i * 2]) | (uchar(bytes[i * 2 + 1]) << 8)));
    return out;
}
