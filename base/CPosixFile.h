#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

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
};
