#include "base/CPosixFile.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

bool CPosixFile::WriteAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0)
    {
        // Pieces of at most 1 MiB: some file systems write less than asked for at a time.
        const ssize_t n = ::write(fd, p, size_t(std::min<qsizetype>(left, 1 << 20)));
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

namespace
{
// Reads fd to its end from offset, with pread, or with read from the file position when offset is -1.
bool ReadFrom(int fd, off_t offset, const std::function<void(QByteArrayView piece)>& take)
{
    char buffer[65536];
    for (;;)
    {
        const ssize_t n =
            offset < 0 ? ::read(fd, buffer, sizeof buffer) : ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (offset >= 0)
            offset += n;
        take(QByteArrayView(buffer, n));
    }
}
} // namespace

bool CPosixFile::ReadPieces(int fd, const std::function<void(QByteArrayView piece)>& take)
{
    return ReadFrom(fd, -1, take);
}

bool CPosixFile::ReadPiecesAt(int fd, off_t offset, const std::function<void(QByteArrayView piece)>& take)
{
    return ReadFrom(fd, offset, take);
}

CFdGuard::~CFdGuard()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
