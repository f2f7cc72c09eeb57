#pragma once

#include <QByteArray>
#include <QString>

// UTF-16 little-endian bytes, the form of task files and reports: code unit by code unit, so that even
// an unpaired surrogate reaches the file and comes back as it was.
class CUtf16Text
{
public:
    // The byte-order mark as a code unit.
    static constexpr char16_t kByteOrderMark = 0xFEFF;

    // The byte-order mark as UTF-16LE bytes (FF FE).
    static QByteArray ByteOrderMark();

    // The code units of text as UTF-16LE bytes, without byte-order mark.
    static QByteArray ToUtf16Le(const QString& text);

    // The code unit whose two bytes begin at offset at of bytes; the caller keeps at + 1 inside bytes.
    static char16_t UnitAt(const QByteArray& bytes, qsizetype at);
};
