#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <sys/types.h>

// Small helpers over POSIX file descriptors, for the writes that must be durable and exact.
class CPosixFile
{
public:
    // Writes every byte to fd, going on after interrupted and partial writes; false on an error
    // (errno tells which).
    static bool WriteAll(int fd, const QByteArray& data);

    // Reads fd to its end in pieces of at most 64 KiB, each handed to take, going on after
    // interrupted reads; false on an error (errno tells which).
    static bool ReadPieces(int fd, const std::function<void(QByteArrayView piece)>& take);
    // The same from offset on, without moving the file position (pread).
    static bool ReadPiecesAt(int fd, off_t offset, const std::function<void(QByteArrayView piece)>& take);
};

// Closes a file descriptor (when it is not -1) as it goes out of scope.
class CFdGuard
{
public:
    explicit CFdGuard(int fd) : m_fd(fd) {}
    ~CFdGuard();
    CFdGuard(const CFdGuard&) = delete;
    CFdGuard& operator=(const CFdGuard&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};
