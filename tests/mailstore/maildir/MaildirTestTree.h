#pragma once

// Helpers that build and inspect real Maildir trees on disk for the backend tests.

#include "mailstore/journal/CRunJournal.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QTest>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>

namespace MaildirTestTree
{
// Makes a folder with cur/, new/ and tmp/.
inline bool MakeMaildir(const QString& path)
{
    for (const char* sub : {"cur", "new", "tmp"})
    {
        if (!QDir().mkpath(path + QLatin1Char('/') + QLatin1String(sub)))
            return false;
    }
    return true;
}

// Writes a file with the given content and, when mtime is not 0, that modification time (seconds).
inline bool WriteFile(const QString& path, const QByteArray& data, qint64 mtime = 0)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return false;
    file.close();
    if (mtime != 0)
    {
        struct timeval times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
        return ::utimes(QFile::encodeName(path).constData(), times) == 0;
    }
    return true;
}

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The names in a folder's sub-directory (cur, new or tmp), sorted.
inline QStringList Names(const QString& folderDir, const char* sub)
{
    return QDir(folderDir + QLatin1Char('/') + QLatin1String(sub))
        .entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Every message file below root (any cur/ or new/), path relative to root -> content.
inline QMap<QString, QByteArray> MessageFiles(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDir dir(root);
    const QStringList all = [&]
    {
        QStringList found;
        QList<QString> pending{root};
        while (!pending.isEmpty())
        {
            const QString current = pending.takeFirst();
            const QFileInfoList entries =
                QDir(current).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            for (const QFileInfo& entry : entries)
            {
                if (entry.isDir())
                    pending.append(entry.filePath());
                else
                    found.append(entry.filePath());
            }
        }
        return found;
    }();
    for (const QString& path : all)
    {
        const QString parent = QFileInfo(path).dir().dirName();
        if (parent == QLatin1String("cur") || parent == QLatin1String("new"))
            files.insert(dir.relativeFilePath(path), ReadFile(path));
    }
    return files;
}

// Puts the test process in a mount namespace of its own (once), so that nothing it mounts outlives it
// or is seen outside; false when it may not (no privilege).
inline bool IsolateMounts()
{
    static const bool isolated =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return isolated;
}

// A file system of its own mounted on a folder, so that a folder of a store lies on another device
// (a link to another file system is no folder of a store). The mount lives in a mount namespace
// private to the test process and is taken down when the object goes.
class CScratchMount
{
public:
    explicit CScratchMount(const QString& path) : m_path(QFile::encodeName(path))
    {
        m_mounted = IsolateMounts() && QDir().mkpath(path) &&
                    ::mount("quorvel-test", m_path.constData(), "tmpfs", 0, "mode=0700") == 0;
    }
    ~CScratchMount()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    CScratchMount(const CScratchMount&) = delete;
    CScratchMount& operator=(const CScratchMount&) = delete;

    // False when this process may not mount (no privilege): the test skips then.
    bool IsMounted() const { return m_mounted; }

private:
    QByteArray m_path;
    bool m_mounted = false;
};

// A fixture of the mail-store tests, or an empty array when it is missing.
inline QByteArray Fixture(const char* name)
{
    const QString dir = qEnvironmentVariable("QUORVEL_SOURCE_DIR");
    return ReadFile(dir + QStringLiteral("/tests/mailstore/fixtures/") + QLatin1String(name));
}

inline QByteArray SampleMessage(const QByteArray& subject, const QByteArray& eol = "\n")
{
    return "From: Ann <ann@example.org>" + eol + "To: Bob <bob@example.org>" + eol + "Subject: " + subject +
           eol + "Message-ID: <" + subject.toHex() + "@example.org>" + eol + eol + "Body of " + subject + eol;
}

// The records of a run's journal, in order.
inline QList<QJsonObject> JournalRecords(const QString& runId)
{
    QList<QJsonObject> records;
    for (const QByteArray& line : ReadFile(CRunJournal::PathOf(runId)).split('\n'))
    {
        if (!line.isEmpty())
            records.append(QJsonDocument::fromJson(line).object());
    }
    return records;
}
} // namespace MaildirTestTree
