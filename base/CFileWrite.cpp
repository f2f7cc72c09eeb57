/*
 * Puts whole files on disk either by replacing what is there, through QSaveFile, or by refusing a
 * name already taken. WriteNewFile builds on WriteExclusive: it creates a synced temporary file
 * beside the target, renames it without replacing, then has SyncFolder make the new name durable.
 * Where that rename is not supported, it calls WriteExclusive on the target path itself.
 */
#include "base/CFileWrite.h"

#include "base/CPosixFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStorageInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool CFileWrite::WriteAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write counts as a failure; cancelling keeps the partial bytes from ever being
    // renamed onto path.
    if (file.write(bytes) != bytes.size())
    {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

CFileWrite::ENewFile CFileWrite::WriteExclusive(const QString& path, const QByteArray& bytes, int* error)
{
    int dummy = 0;
    int& why = error ? *error : dummy;
    why = 0;
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do
        fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        why = errno;
        return why == EEXIST ? NEW_FILE_EXISTS : NEW_FILE_FAILED;
    }
    bool written = CPosixFile::WriteAll(fd, bytes) && ::fsync(fd) == 0;
    if (!written)
        why = errno;
    // close can still report a write error, but an errno already kept from the write or the sync
    // is not overwritten.
    if (::close(fd) != 0 && written)
    {
        written = false;
        why = errno;
    }
    if (!written)
        ::unlink(native.constData());
    return written ? NEW_FILE_WRITTEN : NEW_FILE_FAILED;
}

CFileWrite::ENewFile CFileWrite::WriteNewFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray target = QFile::encodeName(path);
    struct stat st;
    // lstat does not follow links, so a dangling link also counts as holding the name.
    if (::lstat(target.constData(), &st) == 0)
        return NEW_FILE_EXISTS;
    const QString folder = QFileInfo(path).absolutePath();
    QString temporary;
    ENewFile created = NEW_FILE_EXISTS;
    // Only a temporary name already taken leads to another draw; any other failure ends the loop
    // at once.
    for (int attempt = 0; attempt < 100 && created == NEW_FILE_EXISTS; ++attempt)
    {
        temporary = folder + QStringLiteral("/.%1.%2.tmp")
                                 .arg(QFileInfo(path).fileName())
                                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        created = WriteExclusive(temporary, bytes);
    }
    if (created != NEW_FILE_WRITTEN)
        return NEW_FILE_FAILED;
    const QByteArray nativeTemporary = QFile::encodeName(temporary);
    // The kernel checks the name and renames in one step, so something created there since the
    // lstat gives EEXIST and is not overwritten.
    if (::renameat2(AT_FDCWD, nativeTemporary.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
    {
        SyncFolder(folder);
        return NEW_FILE_WRITTEN;
    }
    // Kept before unlink, which may change errno.
    const int error = errno;
    ::unlink(nativeTemporary.constData());
    if (error == EEXIST)
        return NEW_FILE_EXISTS;
    // A file system without an exclusive rename (some network ones): an exclusive create still never
    // replaces anything.
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
        return WriteExclusive(path, bytes);
    return NEW_FILE_FAILED;
}

void CFileWrite::SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool CFileWrite::IsReadOnlyMedium(const QString& folder)
{
    const QStorageInfo storage(folder);
    if (!storage.isValid())
        return false;
    const QByteArray type = storage.fileSystemType().toLower();
    return storage.isReadOnly() || type == "iso9660" || type == "udf";
}
