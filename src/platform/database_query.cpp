// What callers hold: a query with its statement, its parameters and its fetched rows, and the fields
// of its current row.

#include "platform/database.h"
#include "platform/datetime.h"
#include "platform/format.h"

#include <algorithm>
#include <cmath>

namespace pa {

// ---------------------------------------------------------------- fields

QString Field::asString() const
{
    // Null reads as an empty string; numbers and dates go through the shared formatters, booleans
    // read as "True" or "False", and every other kind uses QVariant's own text.
    if (isNull())
        return QString();
    switch (m_kind) {
    case FieldKind::Number: return formatNumberPlain(m_value.toDouble());
    case FieldKind::DateTime: return formatDateTimeShort(m_value.toDateTime());
    case FieldKind::Boolean: return m_value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default: return m_value.toString();
    }
}

// Null reads as 0 and a date as its day number. Text is trimmed before parsing, so " 2.5 " gives
// 2.5, while "abc" throws a DbError that quotes the value.
double Field::asFloat() const
{
    if (isNull())
        return 0;
    if (m_kind == FieldKind::DateTime)
        return toDayNumber(m_value.toDateTime());
    if (m_kind == FieldKind::Text) {
        bool ok = false;
        const double d = m_value.toString().trimmed().toDouble(&ok);
        if (ok)
            return d;
        throw DbError(QStringLiteral("'%1' is not a valid floating point value").arg(m_value.toString()));
    }
    return m_value.toDouble();
}

qint64 Field::asInteger() const
{
    if (isNull())
        return 0;
    // std::llround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    if (m_kind == FieldKind::Number)
        return qint64(std::llround(m_value.toDouble()));
    // Text must hold a whole number: "2.5" throws here, although asFloat accepts it.
    if (m_kind == FieldKind::Text) {
        bool ok = false;
        const qint64 v = m_value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return v;
        throw DbError(QStringLiteral("'%1' is not a valid integer value").arg(m_value.toString()));
    }
    return m_value.toLongLong();
}

QDateTime Field::asDateTime() const
{
    if (isNull())
        return QDateTime();
    // Numbers and integers are taken as day numbers, the inverse of asFloat on a date.
    if (m_kind == FieldKind::Number || m_kind == FieldKind::Integer)
        return fromDayNumber(m_value.toDouble());
    return m_value.toDateTime();
}

double Field::asDayNumber() const
{
    if (isNull())
        return 0;
    // Other kinds go through asFloat, so text that is not a number throws here as well.
    return m_kind == FieldKind::DateTime ? toDayNumber(m_value.toDateTime()) : asFloat();
}

QByteArray Field::asBytes() const { return isNull() ? QByteArray() : m_value.toByteArray(); }

// ---------------------------------------------------------------- queries

Query::Query(const QString &databaseName) : m_dbName(databaseName) {}
// A query without a connection names "Data_Base" and finds it by that name when it runs.
Query::Query(Database *db) : m_dbName(db ? db->name() : QStringLiteral("Data_Base")), m_db(db) {}

Query::~Query() { close(); }

void Query::setSql(const QString &sql)
{
    // Closing first drops the rows and the open registration of the previous text.
    close();
    m_sql = sql;
    m_parsed = ParsedSql::parse(sql);
    // Values bound before survive for the names the new text still uses.
    ParamList kept;
    // The list is rebuilt in the order of the parsed names. Names the text no longer uses are
    // dropped, and new ones start with type Unknown and a null value, which is sent as NULL.
    for (const QString &name : m_parsed.names) {
        Param &p = kept[name];
        if (const Param *old = m_params.find(name)) {
            p.type = old->type;
            p.value = old->value;
        }
    }
    m_params = kept;
}

void Query::copyFrom(const Query &other)
{
    setSql(other.m_sql);
    // Only the types are copied: values stay as this query had them, for the names both texts
    // share.
    for (int i = 0; i < other.m_params.size(); ++i)
        if (Param *p = m_params.find(other.m_params.at(i).name))
            p->type = other.m_params.at(i).type;
}

bool Query::hasParam(const QString &name) const { return m_params.find(name) != nullptr; }

Param &Query::param(const QString &name)
{
    if (Param *p = m_params.find(name))
        return *p;
    throw DbError(QStringLiteral("Parameter '%1' not found").arg(name));
}

// database() throws a DbError when no connection of that name is registered.
ResultSet Query::run() { return database()->exec(m_parsed, m_params); }

void Query::open()
{
    close();
    m_result = run();
    m_active = true;
    m_row = 0;
    // Registration lets Database::closeDatasets close this query before the connection goes.
    database()->registerDataset(this);
}

void Query::execSql()
{
    close();
    // The query is not made active, so eof() stays true, but the result is kept.
    m_result = run();
}

void Query::close()
{
    if (m_active) {
        m_active = false;
        // The connection held directly wins over the one found by name; when neither exists,
        // nothing is unregistered.
        if (Database *db = Database::find(m_dbName); db || m_db)
            (m_db ? m_db : db)->unregisterDataset(this);
    }
    m_result = ResultSet();
    m_row = 0;
}

bool Query::first()
{
    m_row = 0;
    return !isEmpty();
}

bool Query::next()
{
    if (m_active && m_row < int(m_result.rows.size()))
        ++m_row;
    return !eof();
}

bool Query::eof() const { return !m_active || m_row >= int(m_result.rows.size()); }

Field Query::field(int index) const
{
    if (index < 0 || index >= fieldCount())
        throw DbError(QStringLiteral("Field index %1 out of range").arg(index));
    const Column &col = m_result.columns[size_t(index)];
    // Past the last row a dataset shows its last record, as the original datasets did.
    const int row = std::min(m_row, int(m_result.rows.size()) - 1);
    if (row < 0)
        return Field(QVariant(), col.kind, col.name);
    return Field(m_result.rows[size_t(row)][size_t(index)], col.kind, col.name);
}

Field Query::field(const QString &name) const
{
    const int i = m_result.columnIndex(name);
    if (i < 0)
        throw DbError(QStringLiteral("Field '%1' not found").arg(name));
    return field(i);
}

bool Query::locate(const QString &fieldName, const QVariant &value)
{
    const int c = m_result.columnIndex(fieldName);
    if (c < 0 || !m_active)
        return false;
    for (size_t r = 0; r < m_result.rows.size(); ++r) {
        const QVariant &v = m_result.rows[r][size_t(c)];
        // If either side is a string, the texts are compared, so 5 matches "5". Otherwise the
        // values must be equal, directly or as doubles, so int 5 matches 5.0.
        const bool match = (v.typeId() == QMetaType::QString || value.typeId() == QMetaType::QString)
                               ? v.toString() == value.toString()
                               : v == value || (v.canConvert<double>() && value.canConvert<double>() &&
                                                v.toDouble() == value.toDouble());
        // A null cell never matches. On failure the current row is left where it was.
        if (match && !v.isNull()) {
            m_row = int(r);
            return true;
        }
    }
    return false;
}

} // namespace pa
