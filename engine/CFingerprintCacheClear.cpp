#include "engine/CFingerprintCache.h"

#include <QFileInfo>

#include <sqlite3.h>

bool CFingerprintCache::Clear(QString* reason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_db)
    {
        *reason = m_openError.isEmpty() ? QStringLiteral("the cache cannot be opened") : m_openError;
        return false;
    }
    // One transaction: another program reading the cache meanwhile sees it whole or empty.
    if (!Exec("BEGIN IMMEDIATE; DELETE FROM items; DELETE FROM folders; COMMIT;"))
    {
        *reason = QString::fromUtf8(sqlite3_errmsg(m_db));
        Exec("ROLLBACK");
        return false;
    }
    // Giving the space back is a nicety: a cache another program holds open stays as large.
    Exec("VACUUM");
    Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return true;
}

qint64 CFingerprintCache::SizeOnDisk(const QString& folder)
{
    qint64 bytes = 0;
    for (const QString& suffix : {QString(), QStringLiteral("-wal")})
    {
        const QFileInfo file(folder + QLatin1Char('/') + FileName() + suffix);
        if (file.exists())
            bytes += file.size();
    }
    return bytes;
}
