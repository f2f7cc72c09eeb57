#pragma once

#include "engine/CItemRecordReader.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

struct sqlite3;

// The records step 1 read in earlier runs, per store, folder and message, each with the change stamp
// of the file it came from, in an SQLite file of the user's cache folder (mode 0600: it holds
// subjects and addresses). Its dates are local times, so it is emptied when the time zone changes.
// A folder's entries follow its latest listing; folders not searched for
// half a year are dropped. A missing, locked, corrupt or unwritable cache is never an error: the run
// goes on without it after one warning.
class CFingerprintCache
{
public:
    // Opens (or makes) the cache file in folder; on failure the object is closed and has warned.
    explicit CFingerprintCache(const QString& folder);
    ~CFingerprintCache();

    CFingerprintCache(const CFingerprintCache&) = delete;
    CFingerprintCache& operator=(const CFingerprintCache&) = delete;

    // The user's cache folder: $XDG_CACHE_HOME/quorvel, else ~/.cache/quorvel.
    static QString DefaultFolder();

    // The cache of DefaultFolder as it is now, shared by every engine of the process.
    static std::shared_ptr<CFingerprintCache> Shared();

    // The file's name inside its folder.
    static QString FileName() { return QStringLiteral("fingerprints.sqlite"); }

    // True while the cache can be used.
    bool IsOpen() const;

    // Forgets every remembered record and gives the space back to the system; false, with the
    // reason, when the cache cannot be used. A run then reads every message again once.
    bool Clear(QString* reason);

    // The bytes the cache file of folder and its write-ahead log take; 0 when there is none.
    static qint64 SizeOnDisk(const QString& folder);

    // Calls visit with every remembered record of the folder and its message id (the UTF-8 bytes it
    // was saved as), one at a time; the id's and the record's bytes are only valid during the call.
    // A failing read ends the visit with one warning.
    void Visit(const QString& storeId, const QString& folderId,
               const std::function<void(QByteArrayView idUtf8, const ST_CACHED_RECORD& record)>& visit);

    // Remembers fresh records of the folder (replacing older ones) and forgets the ids of gone.
    void Save(const QString& storeId, const QString& folderId,
              const QList<QPair<QString, ST_CACHED_RECORD>>& fresh, const QStringList& gone);

    // Gives back the pages held for writing; the next write reads what it needs again.
    void ReleaseMemory();

private:
    bool Open(const QString& path);
    bool Exec(const char* sql);
    qint64 FolderKey(const QString& storeId, const QString& folderId, bool create);
    void Fail(const QString& what);
    void Close();

    mutable std::mutex m_mutex;
    sqlite3* m_db = nullptr;
    QString m_path;
    bool m_warned = false;
    int m_openCode = 0;  // SQLite's code when opening failed
    QString m_openError; // why opening failed
};
