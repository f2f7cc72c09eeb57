#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

// Test helpers that produce report bytes independently of the code under test.

// The lines each ended by CR LF, as UTF-16LE after a byte-order mark.
inline QByteArray ReportBytes(const QStringList& lines)
{
    QByteArray bytes("\xFF\xFE", 2);
    for (const QString& line : lines)
    {
        for (QChar c : line + QStringLiteral("\r\n"))
        {
            bytes.append(char(c.unicode() & 0xFF));
            bytes.append(char(c.unicode() >> 8));
        }
    }
    return bytes;
}

inline QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
