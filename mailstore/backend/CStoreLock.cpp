#include "mailstore/backend/CStoreLock.h"

#include "base/CUserFolders.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Makes every missing folder of the path, each private to the user.
bool MakePrivatePath(const QString& path)
{
    const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts)
    {
        current += QLatin1Char('/') + part;
        if (::mkdir(QFile::encodeName(current).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}
} // namespace

namespace
{
// An exclusive flock without waiting, again after a signal; errno tells why it failed.
bool LockExclusive(int fd)
{
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0;
}
} // namespace

CStoreLock::~CStoreLock()
{
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    if (m_fd >= 0)
        ::close(m_fd);
}

QString CStoreLock::LockFolder()
{
    return CUserFolders::StateFolder() + QStringLiteral("/locks");
}

bool CStoreLock::Acquire(const QString& storeId, const QString& storeName, QString* reason,
                         const QString& storeFolder)
{
    if (m_fd >= 0)
        return true;
    auto fail = [&](const QString& why)
    {
        if (reason)
            *reason = QStringLiteral("cannot lock store \"%1\": %2").arg(storeName, why);
        return false;
    };
    const QString folder = LockFolder();
    if (!MakePrivatePath(folder))
        return fail(folder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QString path =
        folder + QLatin1Char('/') + QString::fromLatin1(storeId.toUtf8().toHex()) + QStringLiteral(".lock");
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
    const auto busy = [&]()
    {
        if (reason)
            *reason = QStringLiteral("Another Quorvel run is changing the store \"%1\".").arg(storeName);
        return false;
    };
    // flock, not fcntl locks: they conflict between two open files even within one process, so two
    // store objects of one program exclude each other as two runs do.
    if (!LockExclusive(fd))
    {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return busy();
        return fail(path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
    }
    if (!storeFolder.isEmpty())
    {
        // A lock on the folder itself needs no write in the store and is seen by every process
        // whatever its state folder; mail programs do not flock a Maildir's folder.
        const int folderFd =
            ::open(QFile::encodeName(storeFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0 || !LockExclusive(folderFd))
        {
            const int error = errno;
            if (folderFd >= 0)
                ::close(folderFd);
            ::close(fd);
            if (error == EWOULDBLOCK)
                return busy();
            return fail(storeFolder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
        }
        m_folderFd = folderFd;
    }
    m_fd = fd;
    return true;
}
