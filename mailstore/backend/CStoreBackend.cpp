/*
 * Gives a store the behaviour it inherits for each optional call it does not override. Hints and
 * batch calls do nothing, while queries answer with false, null, an empty text or -1, which sends
 * the caller down the plain path. Changes that a store may be unable to hold throw CStoreError
 * instead of being dropped silently. ContentHash and RestoreMessage build on other virtual calls,
 * so a store that overrides OpenMessageFile, ReadMessage or AddMessage changes their results too.
 */
#include "mailstore/backend/CStoreBackend.h"

#include "mailstore/backend/CMessageSource.h"

#include "base/CPosixFile.h"
#include "base/Sha256.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

QString CStoreBackend::FolderNameRefusal(const QString& parentId, const QString& name)
{
    Q_UNUSED(parentId);
    // Only whole names "." and ".." are refused, so ".a" passes, while a slash anywhere refuses:
    // "a/b" fails. A store with stricter rules has to override this.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QChar(0)) || name.contains(QLatin1Char('\r')) ||
        name.contains(QLatin1Char('\n')))
        return QStringLiteral("\"%1\" is not a folder name").arg(name);
    return QString();
}

bool CStoreBackend::LockForChanges(QString* reason)
{
    Q_UNUSED(reason);
    return true;
}

void CStoreBackend::SetStopToken(std::stop_token stop)
{
    Q_UNUSED(stop);
}

void CStoreBackend::ReadAhead(const QString& folderId, const QStringList& messageIds)
{
    Q_UNUSED(folderId);
    Q_UNUSED(messageIds);
}

void CStoreBackend::RewriteAhead(const QString& folderId, const QStringList& messageIds,
                                 const QList<ST_BACKEND_HEADER>& headers)
{
    Q_UNUSED(folderId);
    Q_UNUSED(messageIds);
    Q_UNUSED(headers);
}

bool CStoreBackend::KnownContent(const QString& folderId, const QString& messageId, qint64* size,
                                 QString* sha256, QByteArray* headerBlock)
{
    Q_UNUSED(folderId);
    Q_UNUSED(messageId);
    Q_UNUSED(size);
    Q_UNUSED(sha256);
    Q_UNUSED(headerBlock);
    // The output arguments stay untouched, so a caller may use them only after true.
    return false;
}

QString CStoreBackend::StoredMessageKey(const QString& folderId, const QString& messageId)
{
    Q_UNUSED(folderId);
    Q_UNUSED(messageId);
    return QString();
}

QString CStoreBackend::MessageFile(const QString& folderId, const QString& messageId)
{
    Q_UNUSED(folderId);
    Q_UNUSED(messageId);
    return QString();
}

int CStoreBackend::OpenMessageFile(const QString& folderId, const QString& messageId)
{
    Q_UNUSED(folderId);
    Q_UNUSED(messageId);
    return -1;
}

// Both paths write through size unchecked, so it must not be null; on a throw it keeps its old
// value.
QString CStoreBackend::ContentHash(const QString& folderId, const QString& messageId, qint64* size)
{
    const int fd = OpenMessageFile(folderId, messageId);
    if (fd < 0)
    {
        const QByteArray data = ReadMessage(folderId, messageId);
        *size = data.size();
        return QString::fromLatin1(CSha256::HexOf(data));
    }
    // A piece at a time: a large message costs no more memory than a small one.
    CSha256 hash;
    // Counts the bytes actually hashed, so that size and hash describe the same data.
    qint64 read = 0;
    const bool ok = CPosixFile::ReadPieces(fd,
                                           [&](QByteArrayView piece)
                                           {
                                               hash.Add(piece);
                                               read += piece.size();
                                           });
    // Saved before close, which may overwrite errno and lose the reason for the failed read.
    const int error = errno;
    ::close(fd);
    if (!ok)
        throw CStoreError(
            QStringLiteral("message %1 in folder \"%2\" of store \"%3\" cannot be read: %4")
                .arg(messageId, folderId, DisplayName(), QString::fromLocal8Bit(std::strerror(error))));
    *size = read;
    return QString::fromLatin1(hash.Result().toHex());
}

std::shared_ptr<const CMessageSource> CStoreBackend::MessageSource(const QString& folderId,
                                                                   const QStringList& messageIds)
{
    Q_UNUSED(folderId);
    Q_UNUSED(messageIds);
    // Callers must test for null before using the source.
    return nullptr;
}

QString CStoreBackend::RestoreMessage(const QString& folderId, const QByteArray& data,
                                      const ST_BACKEND_MESSAGE& state)
{
    // Only two flags are handed on; Answered, OtherFlags, Keywords and FileTime of state are not.
    return AddMessage(folderId, data, state.Seen, state.Flagged);
}

void CStoreBackend::SetAnswered(const QString&, const QString&, bool)
{
    // Throws even when answered is false.
    throw CStoreError(QStringLiteral("the store \"%1\" keeps no answered state").arg(DisplayName()));
}

void CStoreBackend::DeleteFolder(const QString& folderId)
{
    throw CStoreError(
        QStringLiteral("folder \"%1\" of store \"%2\" cannot be removed").arg(folderId, DisplayName()));
}

void CStoreBackend::SetKeywords(const QString&, const QString&, const QStringList&)
{
    // An empty list, which would only clear keywords, is refused as well.
    throw CStoreError(QStringLiteral("the store \"%1\" keeps no keywords").arg(DisplayName()));
}

bool CStoreBackend::StartBatch(const ST_WRITE_BATCH&)
{
    // The batch is not kept, so none of its callbacks is ever called from here.
    return false;
}

void CStoreBackend::FlushBatch() {}

void CStoreBackend::EndBatch() {}
