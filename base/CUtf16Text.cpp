/*
 * Converts text to and from little-endian UTF-16 bytes, whatever the byte order of the machine.
 */
#include "base/CUtf16Text.h"

#include <QtEndian>

QByteArray CUtf16Text::ByteOrderMark()
{
    return QByteArray("\xFF\xFE", 2);
}

QByteArray CUtf16Text::ToUtf16Le(const QString& text)
{
    QByteArray bytes(2 * text.size(), Qt::Uninitialized);
    qToLittleEndian<char16_t>(text.utf16(), text.size(), bytes.data());
    return bytes;
}

char16_t CUtf16Text::UnitAt(const QByteArray& bytes, qsizetype at)
{
    // at counts bytes, not units, and at + 1 must still lie inside bytes.
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}
