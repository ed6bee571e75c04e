// The connections by name, and the queries open on each: a query names its connection, and finds it
// here while it lives.

#include "platform/database.h"

#include <QHash>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace pa {

namespace {

std::mutex registryMutex;
// Changes with every connection registered or gone: a query keeps the connection it found until then.
std::atomic<quint64> registryGeneration{1};
QHash<QString, Database *> &registry()
{
    static QHash<QString, Database *> r;
    return r;
}

} // namespace

Database::Database(const QString &name) : m_name(name)
{
    std::lock_guard<std::mutex> g(registryMutex);
    registry().insert(name.toUpper(), this);
    ++registryGeneration;
}

Database::~Database()
{
    close();
    std::lock_guard<std::mutex> g(registryMutex);
    auto it = registry().find(m_name.toUpper());
    if (it != registry().end() && it.value() == this)
        registry().erase(it);
    ++registryGeneration;
}

Database *Database::find(const QString &name)
{
    // Every statement of a query looks its connection up: the few names are compared as they are
    // rather than folded into a new string each time.
    std::lock_guard<std::mutex> g(registryMutex);
    for (auto it = registry().cbegin(); it != registry().cend(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    return nullptr;
}

Database *Query::database() const
{
    if (m_db)
        return m_db;
    // Asked several times for every statement; the registry changes only when connections come and go.
    const quint64 geracao = registryGeneration.load();
    if (m_achadaNaGeracao == geracao)
        return m_achada;
    Database *db = Database::find(m_dbName);
    if (!db)
        throw DbError(QStringLiteral("Database '%1' not found").arg(m_dbName));
    m_achada = db;
    m_achadaNaGeracao = geracao;
    return db;
}

void Database::registerDataset(Query *q)
{
    std::lock_guard<std::mutex> g(m_datasetsMutex);
    if (std::find(m_datasets.begin(), m_datasets.end(), q) == m_datasets.end())
        m_datasets.push_back(q);
}

void Database::unregisterDataset(Query *q)
{
    std::lock_guard<std::mutex> g(m_datasetsMutex);
    m_datasets.erase(std::remove(m_datasets.begin(), m_datasets.end(), q), m_datasets.end());
}

void Database::closeDatasets()
{
    std::vector<Query *> open;
    {
        std::lock_guard<std::mutex> g(m_datasetsMutex);
        open = m_datasets;
    }
    for (Query *q : open)
        q->close();
}

} // namespace pa
