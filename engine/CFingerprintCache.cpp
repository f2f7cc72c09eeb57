#include "engine/CFingerprintCache.h"

#include "base/CUserFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The schema this program writes; a file of another version is emptied and begun again.
constexpr int kSchemaVersion = 1;

// Folders not searched for this long are forgotten, so that the file stays bounded.
constexpr qint64 kPruneSeconds = 180LL * 24 * 3600;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS folders(fid INTEGER PRIMARY KEY, store TEXT NOT NULL, "
    "folder TEXT NOT NULL, used INTEGER NOT NULL, UNIQUE(store, folder));"
    "CREATE TABLE IF NOT EXISTS items(fid INTEGER NOT NULL, id TEXT NOT NULL, "
    "size INTEGER NOT NULL, mtime INTEGER NOT NULL, inode INTEGER NOT NULL, "
    "record BLOB NOT NULL, PRIMARY KEY(fid, id)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);";

// One prepared statement, finalised when it goes out of scope.
class CStatement
{
public:
    CStatement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
            m_statement = nullptr;
    }
    ~CStatement() { sqlite3_finalize(m_statement); }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    bool IsValid() const { return m_statement != nullptr; }
    sqlite3_stmt* Get() const { return m_statement; }
    void BindText(int index, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(m_statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void BindInt(int index, qint64 value) { sqlite3_bind_int64(m_statement, index, value); }
    void BindBlob(int index, const QByteArray& bytes)
    {
        sqlite3_bind_blob(m_statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    // The text's UTF-8 bytes without a copy: valid until the statement steps again.
    QByteArrayView TextView(int column) const
    {
        return QByteArrayView(reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column)),
                              sqlite3_column_bytes(m_statement, column));
    }
    QString Text(int column) const
    {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column)),
                                 sqlite3_column_bytes(m_statement, column));
    }
    qint64 Int(int column) const { return sqlite3_column_int64(m_statement, column); }
    // The blob without a copy: valid until the statement steps again.
    QByteArray BlobView(int column) const
    {
        return QByteArray::fromRawData(static_cast<const char*>(sqlite3_column_blob(m_statement, column)),
                                       sqlite3_column_bytes(m_statement, column));
    }
    int Step() { return sqlite3_step(m_statement); }
    void Reset()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }

private:
    sqlite3_stmt* m_statement = nullptr;
};

bool IsDamaged(int code)
{
    const int primary = code & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}
} // namespace

CFingerprintCache::CFingerprintCache(const QString& folder)
{
    m_path = folder + QLatin1Char('/') + FileName();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Open(m_path))
        return;
    const int code = m_openCode;
    const QString reason = m_openError;
    Close();
    if (IsDamaged(code))
    {
        // A damaged cache holds nothing worth keeping: begin it again.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(m_path + QLatin1String(suffix));
        if (Open(m_path))
        {
            qWarning().noquote() << QStringLiteral(
                                        "The fingerprint cache %1 was damaged (%2); it was begun again.")
                                        .arg(m_path, reason);
            m_warned = true;
            return;
        }
        Close();
    }
    Fail(reason.isEmpty() ? QStringLiteral("it cannot be made") : reason);
}

CFingerprintCache::~CFingerprintCache()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Close();
}

QString CFingerprintCache::DefaultFolder()
{
    return CUserFolders::CacheFolder();
}

std::shared_ptr<CFingerprintCache> CFingerprintCache::Shared()
{
    static std::mutex mutex;
    static std::shared_ptr<CFingerprintCache> shared;
    std::lock_guard<std::mutex> lock(mutex);
    const QString folder = DefaultFolder();
    if (!shared || shared->m_path != folder + QLatin1Char('/') + FileName())
        shared = std::make_shared<CFingerprintCache>(folder);
    return shared;
}

bool CFingerprintCache::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_db != nullptr;
}

bool CFingerprintCache::Open(const QString& path)
{
    // Why opening failed is taken at once: finalising a statement forgets it.
    const auto systemFailed = [this](int error)
    {
        m_openError = QString::fromLocal8Bit(std::strerror(error));
        return false;
    };
    const auto sqliteFailed = [this]()
    {
        m_openCode = sqlite3_extended_errcode(m_db);
        m_openError = QString::fromUtf8(sqlite3_errmsg(m_db));
        return false;
    };
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(QFileInfo(folder).absolutePath());
    // Our own folder is private, like the file.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return systemFailed(errno);
    // The file is made private before SQLite writes anything into it; SQLite gives its journal files
    // the same mode.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return systemFailed(errno);
    const bool privateMode = ::fchmod(fd, 0600) == 0;
    const int modeError = errno;
    ::close(fd);
    if (!privateMode)
        return systemFailed(modeError);
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK)
        return sqliteFailed();
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, 2000);
    // A cold run writes rows all over the table, since their keys do not follow the order they are
    // read in: each transaction touches pages everywhere. A long log between checkpoints copies each
    // page to the file once rather than once per thousand pages logged, and syncs far less often; its
    // file is cut back to a bound after each checkpoint. 16 MB of pages held (the table of a folder
    // of about 60,000 messages) spares reading most of them back from the log for every transaction.
    if (!Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=NORMAL") ||
        !Exec("PRAGMA wal_autocheckpoint=16384") || !Exec("PRAGMA journal_size_limit=16777216") ||
        !Exec("PRAGMA cache_size=-16384"))
        return sqliteFailed();
    CStatement version(m_db, "PRAGMA user_version");
    if (!version.IsValid() || version.Step() != SQLITE_ROW)
        return sqliteFailed();
    const int found = int(version.Int(0));
    if (found != kSchemaVersion && found != 0)
    {
        if (!Exec("DROP TABLE IF EXISTS items; DROP TABLE IF EXISTS folders; DROP TABLE IF EXISTS meta"))
            return sqliteFailed();
    }
    if (!Exec(kSchema) || !Exec("PRAGMA user_version=1"))
        return sqliteFailed();
    // Remembered dates are local times: records made in another time zone are read again.
    const QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    CStatement readZone(m_db, "SELECT value FROM meta WHERE key = 'zone'");
    if (!readZone.IsValid())
        return sqliteFailed();
    const int zoneStep = readZone.Step();
    if (zoneStep != SQLITE_ROW && zoneStep != SQLITE_DONE)
        return sqliteFailed();
    if (zoneStep != SQLITE_ROW || readZone.Text(0) != zone)
    {
        CStatement setZone(m_db, "INSERT OR REPLACE INTO meta(key, value) VALUES('zone', ?1)");
        if (!Exec("DELETE FROM items; DELETE FROM folders") || !setZone.IsValid())
            return sqliteFailed();
        setZone.BindText(1, zone);
        if (setZone.Step() != SQLITE_DONE)
            return sqliteFailed();
    }
    CStatement prune(m_db, "DELETE FROM items WHERE fid IN (SELECT fid FROM folders WHERE used < ?1)");
    CStatement pruneFolders(m_db, "DELETE FROM folders WHERE used < ?1");
    const qint64 limit = QDateTime::currentSecsSinceEpoch() - kPruneSeconds;
    if (!prune.IsValid() || !pruneFolders.IsValid())
        return sqliteFailed();
    prune.BindInt(1, limit);
    pruneFolders.BindInt(1, limit);
    if (prune.Step() != SQLITE_DONE || pruneFolders.Step() != SQLITE_DONE)
        return sqliteFailed();
    return true;
}

bool CFingerprintCache::Exec(const char* sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void CFingerprintCache::Close()
{
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void CFingerprintCache::Fail(const QString& what)
{
    Close();
    if (m_warned)
        return;
    m_warned = true;
    qWarning().noquote() << QStringLiteral(
                                "The fingerprint cache %1 cannot be used (%2); every message is read.")
                                .arg(m_path, what);
}

qint64 CFingerprintCache::FolderKey(const QString& storeId, const QString& folderId, bool create)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    CStatement touch(m_db, "UPDATE folders SET used = ?3 WHERE store = ?1 AND folder = ?2");
    CStatement find(m_db, "SELECT fid FROM folders WHERE store = ?1 AND folder = ?2");
    if (!touch.IsValid() || !find.IsValid())
        return -2;
    touch.BindText(1, storeId);
    touch.BindText(2, folderId);
    touch.BindInt(3, now);
    if (touch.Step() != SQLITE_DONE)
        return -2;
    find.BindText(1, storeId);
    find.BindText(2, folderId);
    const int found = find.Step();
    if (found == SQLITE_ROW)
        return find.Int(0);
    if (found != SQLITE_DONE)
        return -2;
    if (!create)
        return -1;
    CStatement add(m_db, "INSERT INTO folders(store, folder, used) VALUES(?1, ?2, ?3)");
    if (!add.IsValid())
        return -2;
    add.BindText(1, storeId);
    add.BindText(2, folderId);
    add.BindInt(3, now);
    if (add.Step() != SQLITE_DONE)
        return -2;
    return sqlite3_last_insert_rowid(m_db);
}

void CFingerprintCache::Visit(
    const QString& storeId, const QString& folderId,
    const std::function<void(QByteArrayView idUtf8, const ST_CACHED_RECORD& record)>& visit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_db)
        return;
    const qint64 key = FolderKey(storeId, folderId, false);
    if (key == -1)
        return;
    // The visit reads the first 32 MB of the file where they are mapped, not with one read call and
    // one copy a page: most caches whole. The mapping ends with the visit, so that a large cache adds
    // no more than that to what the run holds, and only for the visit.
    Exec("PRAGMA mmap_size=33554432");
    int step = SQLITE_ROW;
    {
        CStatement select(m_db, "SELECT id, size, mtime, inode, record FROM items WHERE fid = ?1");
        if (key < 0 || !select.IsValid())
        {
            Fail(QString::fromUtf8(sqlite3_errmsg(m_db)));
            return;
        }
        select.BindInt(1, key);
        ST_CACHED_RECORD record;
        while ((step = select.Step()) == SQLITE_ROW)
        {
            record.Size = select.Int(1);
            record.TimeNs = select.Int(2);
            record.Inode = quint64(select.Int(3));
            // The row's bytes are lent, not copied: they are valid until the next step.
            record.Record = select.BlobView(4);
            visit(select.TextView(0), record);
        }
    }
    if (step != SQLITE_DONE)
        Fail(QString::fromUtf8(sqlite3_errmsg(m_db)));
    if (m_db)
        Exec("PRAGMA mmap_size=0");
}

void CFingerprintCache::Save(const QString& storeId, const QString& folderId,
                             const QList<QPair<QString, ST_CACHED_RECORD>>& fresh, const QStringList& gone)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_db || (fresh.isEmpty() && gone.isEmpty()))
        return;
    if (!Exec("BEGIN IMMEDIATE"))
    {
        Fail(QString::fromUtf8(sqlite3_errmsg(m_db)));
        return;
    }
    const auto write = [&]() -> bool
    {
        const qint64 key = FolderKey(storeId, folderId, true);
        if (key < 0)
            return false;
        CStatement insert(m_db, "INSERT OR REPLACE INTO items(fid, id, size, mtime, inode, record) "
                                "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
        CStatement remove(m_db, "DELETE FROM items WHERE fid = ?1 AND id = ?2");
        if (!insert.IsValid() || !remove.IsValid())
            return false;
        for (const auto& [id, record] : fresh)
        {
            insert.BindInt(1, key);
            insert.BindText(2, id);
            insert.BindInt(3, record.Size);
            insert.BindInt(4, record.TimeNs);
            insert.BindInt(5, qint64(record.Inode));
            insert.BindBlob(6, record.Record);
            if (insert.Step() != SQLITE_DONE)
                return false;
            insert.Reset();
        }
        for (const QString& id : gone)
        {
            remove.BindInt(1, key);
            remove.BindText(2, id);
            if (remove.Step() != SQLITE_DONE)
                return false;
            remove.Reset();
        }
        return true;
    };
    if (!write() || !Exec("COMMIT"))
    {
        const QString reason = QString::fromUtf8(sqlite3_errmsg(m_db));
        Exec("ROLLBACK");
        Fail(reason);
    }
}

void CFingerprintCache::ReleaseMemory()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db)
        sqlite3_db_release_memory(m_db);
}
