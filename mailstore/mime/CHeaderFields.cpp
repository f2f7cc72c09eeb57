/*
 * Walks a raw header block line by line, using views into the caller's bytes. ReadLine does the
 * stepping for BlockLength and ForEachField, and FieldNameLength tells both whether a line opens a
 * field. FirstField returns a view too, so the block must outlive the value.
 */
#include "mailstore/mime/CHeaderFields.h"

namespace
{
bool IsFieldNameChar(char c)
{
    return uchar(c) > 32 && uchar(c) < 127 && c != ':';
}
} // namespace

ST_HEADER_LINE CHeaderFields::ReadLine(QByteArrayView text, qsizetype pos)
{
    const qsizetype lf = text.indexOf('\n', pos);
    const qsizetype end = lf < 0 ? text.size() : lf;
    qsizetype textEnd = end;
    if (textEnd > pos && text[textEnd - 1] == '\r')
        --textEnd;
    return {text.sliced(pos, textEnd - pos), lf < 0 ? text.size() : lf + 1};
}

qsizetype CHeaderFields::FieldNameLength(QByteArrayView line)
{
    qsizetype i = 0;
    while (i < line.size() && IsFieldNameChar(line[i]))
        ++i;
    const qsizetype nameLength = i;
    if (nameLength == 0)
        return 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    // "Subject : x" gives 7, without the blank; "From a@b" gives 0 because no colon follows the
    // blank.
    return (i < line.size() && line[i] == ':') ? nameLength : 0;
}

qsizetype CHeaderFields::BlockLength(QByteArrayView raw)
{
    qsizetype pos = 0;
    // An mbox separator line left at the top belongs to no header but does not end the block.
    if (raw.startsWith("From "))
        pos = ReadLine(raw, 0).Next;
    const ST_HEADER_LINE first = ReadLine(raw, pos);
    // Only this first line is tested; later lines that are not fields stay in the block.
    if (pos < raw.size() && !first.Text.isEmpty() && FieldNameLength(first.Text) == 0)
        return pos; // no header block at all: the text is the body
    while (pos < raw.size())
    {
        const ST_HEADER_LINE line = ReadLine(raw, pos);
        // The empty line counts towards the length: "A: b\r\n\r\nbody" gives 8.
        if (line.Text.isEmpty())
            return line.Next;
        pos = line.Next;
    }
    return raw.size();
}

bool CHeaderFields::NameIs(QByteArrayView name, QByteArrayView wanted)
{
    return name.compare(wanted, Qt::CaseInsensitive) == 0;
}

QByteArrayView CHeaderFields::FirstField(QByteArrayView block, QByteArrayView wanted, bool* found)
{
    QByteArrayView value;
    bool seen = false;
    ForEachField(block,
                 [&](QByteArrayView name, QByteArrayView v)
                 {
                     if (!NameIs(name, wanted))
                         return true;
                     value = v;
                     seen = true;
                     // Ends the walk, so a later field of the same name cannot replace the value.
                     return false;
                 });
    if (found)
        *found = seen;
    return value;
}

QByteArray CHeaderFields::Unfolded(QByteArrayView value)
{
    QByteArray out;
    out.reserve(value.size());
    // The blank that opens a continuation line stays: "a,\r\n b" becomes "a, b".
    for (const char c : value)
        if (c != '\r' && c != '\n')
            out.append(c);
    return out.trimmed();
}
