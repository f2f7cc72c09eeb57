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

bool CPosixFile::ReadPieces(int fd, const std::function<void(QByteArrayView piece)>& take)
{
    char buffer[65536];
    for (;;)
    {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        take(QByteArrayView(buffer, n));
    }
}

CFdGuard::~CFdGuard()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
