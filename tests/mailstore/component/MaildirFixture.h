#pragma once

// Real Maildir trees for the component's tests: folders of either layout made in a temporary
// folder, message files with chosen names, flags and times, and a profile naming the stores.

#include "mailstore/dispatch/CRdoFolderRef.h"
#include "mailstore/dispatch/CRdoFoldersRef.h"
#include "mailstore/dispatch/CRdoSessionRef.h"
#include "mailstore/dispatch/DispIds.h"
#include "mailstore/dispatch/DispatchError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace MaildirFixture
{
enum class ELayout
{
    PlusPlus,
    Nested,
};

inline const char* LayoutName(ELayout layout)
{
    return layout == ELayout::PlusPlus ? "maildir++" : "nested";
}

// Makes dir a maildir (cur, new, tmp).
inline void MakeMaildir(const QString& dir)
{
    for (const char* sub : {"cur", "new", "tmp"})
        QDir().mkpath(dir + QLatin1Char('/') + QLatin1String(sub));
}

// The directory of a folder given as "Work/Projects" ("" is the inbox).
inline QString FolderDir(const QString& root, ELayout layout, const QString& path)
{
    if (layout == ELayout::PlusPlus)
        return path.isEmpty()
                   ? root
                   : root + QStringLiteral("/.") + QString(path).replace(QLatin1Char('/'), QLatin1Char('.'));
    return root + QLatin1Char('/') + (path.isEmpty() ? QStringLiteral("INBOX") : path);
}

// A store with the folders Inbox, Sent, Work and Work/Projects.
inline void MakeStore(const QString& root, ELayout layout)
{
    QDir().mkpath(root);
    for (const QString& path :
         {QString(), QStringLiteral("Sent"), QStringLiteral("Work"), QStringLiteral("Work/Projects")})
        MakeMaildir(FolderDir(root, layout, path));
}

// A plain message.
inline QByteArray Mail(const QByteArray& subject, const QByteArray& body = "Hello.\n",
                       const QByteArray& extraHeaders = QByteArray())
{
    return "From: Ann Example <ann@example.org>\n"
           "To: Bob <bob@example.org>\n"
           "Date: Mon, 04 Mar 2024 10:20:30 +0000\n"
           "Message-ID: <" +
           subject.toHex() +
           "@example.org>\n"
           "Subject: " +
           subject + "\n" + extraHeaders + "\n" + body;
}

// Writes folderDir/cur/<base>:2,<flags> (new/<base> when inNew) with its modification time; returns
// the path.
inline QString PutMessage(const QString& folderDir, const QByteArray& base, const QByteArray& data,
                          const QDateTime& fileTime = QDateTime(), const QByteArray& flags = "S",
                          bool inNew = false)
{
    const QString path =
        folderDir + (inNew ? QStringLiteral("/new/") + QString::fromUtf8(base)
                           : QStringLiteral("/cur/") + QString::fromUtf8(base + ":2," + flags));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
    file.flush(); // a later flush would set the modification time again
    if (fileTime.isValid())
        file.setFileTime(fileTime, QFileDevice::FileModificationTime);
    file.close();
    return path;
}

// The message files of a folder directory (cur and new), as paths.
inline QStringList MessageFiles(const QString& folderDir)
{
    QStringList files;
    for (const char* sub : {"cur", "new"})
    {
        const QDir dir(folderDir + QLatin1Char('/') + QLatin1String(sub));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
            files.append(dir.filePath(name));
    }
    return files;
}

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

struct ST_STORE
{
    QString Name;
    QString Path;
    QString Layout; // "maildir++", "nested" or empty
};

// Writes a profile of these stores into dir and makes it the profile in effect.
inline void UseProfile(const QString& dir, const QList<ST_STORE>& stores)
{
    QByteArray text;
    int n = 0;
    for (const ST_STORE& store : stores)
    {
        text += "[store" + QByteArray::number(++n) + "]\nname=" + store.Name.toUtf8() +
                "\ntype=maildir\npath=" + store.Path.toUtf8() + "\n";
        if (!store.Layout.isEmpty())
            text += "layout=" + store.Layout.toUtf8() + "\n";
    }
    const QString file = dir + QStringLiteral("/profile.ini");
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
        qFatal("cannot write the profile");
    out.close();
    qputenv("QUORVEL_PROFILE", QFile::encodeName(file));
}

// A session created by ProgID and logged on as the engine does it.
inline CRdoSessionRef Logon()
{
    CRdoSessionRef session;
    QString error;
    if (!session.CreateDispatch(QString::fromLatin1(PROGID_SESSION), &error))
        throw DispatchError(error);
    session.Logon(QString(), 0, 0, 1, 0, 0);
    session.SetParentWindow(0);
    return session;
}

// True when the call raises DispatchError.
inline bool Raises(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const DispatchError&)
    {
        return true;
    }
    return false;
}

// The sub-folder of parent with that name, or an empty handle.
inline CRdoFolderRef ChildFolder(const CRdoFolderRef& parent, const QString& name)
{
    const CRdoFoldersRef folders = parent.GetFolders();
    for (CRdoFolderRef folder = folders.GetFirst(); !folder.IsNull(); folder = folders.GetNext())
    {
        if (folder.GetName() == name)
            return folder;
    }
    return CRdoFolderRef();
}

// The folder at a path of names below the store's root folder ("Work/Projects", "Inbox").
inline CRdoFolderRef FolderAt(const CRdoStoreRef& store, const QString& path)
{
    CRdoFolderRef folder = store.GetRootFolder();
    for (const QString& name : path.split(QLatin1Char('/')))
    {
        folder = ChildFolder(folder, name);
        if (folder.IsNull())
            break;
    }
    return folder;
}
} // namespace MaildirFixture
