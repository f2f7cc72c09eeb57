#pragma once

#include <QByteArray>

// Small helpers over POSIX file descriptors, for the writes that must be durable and exact.
class CPosixFile
{
public:
    // Writes every byte to fd, going on after interrupted and partial writes; false on an error
    // (errno tells which).
    static bool WriteAll(int fd, const QByteArray& data);
};
