/*
 * Changes single header fields of a raw message by copying byte ranges, so the bytes outside the
 * fields concerned come through unchanged. SetFields checks every requested field first, then runs
 * SetField once per request, each time on the result of the one before. SetField takes the end of
 * the block from FindEnd, has Fields split the block into ranges, and copies what lies between the
 * matches into a new array. HeadLength makes the same search on data that arrives in pieces, with
 * the position to go on from held by the caller.
 */
#include "mailstore/backend/CHeaderBlock.h"

namespace
{
// One field with its folded lines, as the half-open byte range Start to End. The ranges follow
// each other without a gap, so a field is replaced or dropped by copying what lies around it.
struct ST_FIELD
{
    qsizetype Start = 0;
    qsizetype End = 0; // after the line ending of its last line
    // Lower-cased and trimmed for comparison. It stays empty for a line without a colon, which
    // then matches no request, because CheckField refuses empty names.
    QByteArray Name;
    QByteArray Eol; // the line ending of its first line ("" when the data ends there)
};

QByteArray LineEndingAt(const QByteArray& data, qsizetype newline)
{
    if (newline < 0)
        return QByteArray("");
    return newline > 0 && data[newline - 1] == '\r' ? QByteArray("\r\n") : QByteArray("\n");
}

QList<ST_FIELD> Fields(const QByteArray& message, qsizetype blockEnd)
{
    QList<ST_FIELD> fields;
    qsizetype pos = 0;
    while (pos < blockEnd)
    {
        qsizetype newline = message.indexOf('\n', pos);
        if (newline >= blockEnd)
            newline = -1;
        const qsizetype lineEnd = newline < 0 ? blockEnd : newline + 1;
        const char first = message[pos];
        // A leading blank continues the field before. On the very first line there is none to
        // extend, so that line becomes an entry of its own.
        if ((first == ' ' || first == '\t') && !fields.isEmpty())
        {
            fields.last().End = lineEnd;
        }
        else
        {
            ST_FIELD field;
            field.Start = pos;
            field.End = lineEnd;
            field.Eol = LineEndingAt(message, newline);
            const qsizetype colon = message.indexOf(':', pos);
            if (colon >= 0 && colon < lineEnd)
                field.Name = message.mid(pos, colon - pos).trimmed().toLower();
            fields.append(field);
        }
        pos = lineEnd;
    }
    return fields;
}

void CheckField(const ST_BACKEND_HEADER& header)
{
    const QByteArray& name = header.first;
    if (name.isEmpty())
        throw CStoreError(QStringLiteral("a header field needs a name"));
    for (char c : name)
    {
        if (uchar(c) < 33 || uchar(c) > 126 || c == ':')
            throw CStoreError(
                QStringLiteral("\"%1\" is not a header field name").arg(QString::fromLatin1(name)));
    }
    const QByteArray& value = header.second;
    // A line break here would end the field early and turn the rest of the value into a header
    // line of its own.
    if (value.contains('\r') || value.contains('\n') || value.contains('\0'))
        throw CStoreError(QStringLiteral("the value of header field %1 holds a line break or NUL")
                              .arg(QString::fromLatin1(name)));
}

QByteArray SetField(const QByteArray& message, const ST_BACKEND_HEADER& header)
{
    const qsizetype found = CHeaderBlock::FindEnd(message);
    const qsizetype blockEnd = found < 0 ? message.size() : found;
    const QByteArray wanted = header.first.toLower();
    const QList<ST_FIELD> fields = Fields(message, blockEnd);

    QByteArray out;
    out.reserve(message.size() + header.first.size() + header.second.size() + 4);
    qsizetype copied = 0;
    bool replaced = false;
    // copied is the offset up to which the message has been dealt with. With "A: 1\r\nB:
    // 2\r\n\r\nbody" and B set to 3, blockEnd is 12: bytes 0 to 5 are copied, "B: 3\r\n" is
    // written, copied becomes 12, and the last append adds the empty line and the body.
    for (const ST_FIELD& field : fields)
    {
        if (field.Name != wanted)
            continue;
        out += QByteArrayView(message).sliced(copied, field.Start - copied);
        // A null value writes nothing, so the field disappears; an empty but non-null value still
        // writes the name and ": ".
        if (!replaced && !header.second.isNull())
            out += header.first + ": " + header.second + field.Eol;
        replaced = true;
        copied = field.End;
    }
    if (!replaced && !header.second.isNull())
    {
        // The new line goes last in the block, in the line ending the message already uses.
        const qsizetype firstNewline = message.indexOf('\n');
        const QByteArray eol = firstNewline < 0 ? QByteArray("\n") : LineEndingAt(message, firstNewline);
        // A last line that is a lone CR would turn into the empty line that ends the block once a line
        // break followed it: the new line goes before it.
        const bool loneCr =
            blockEnd > 0 && message[blockEnd - 1] == '\r' && (blockEnd == 1 || message[blockEnd - 2] == '\n');
        if (loneCr)
        {
            // For example, "A: 1\n\r" with B set to 2 becomes "A: 1\nB: 2\n\r".
            out += QByteArrayView(message).sliced(copied, blockEnd - 1 - copied);
            out += header.first + ": " + header.second + eol;
            copied = blockEnd - 1;
        }
        else
        {
            out += QByteArrayView(message).sliced(copied, blockEnd - copied);
            // The data ends inside its last header line, so the line break goes before the new
            // field and none follows it: "A: 1" becomes "A: 1\nB: 2".
            if (blockEnd > 0 && message[blockEnd - 1] != '\n')
                out += eol + header.first + ": " + header.second;
            else
                out += header.first + ": " + header.second + eol;
            copied = blockEnd;
        }
    }
    out += QByteArrayView(message).sliced(copied);
    return out;
}
} // namespace

qsizetype CHeaderBlock::FindEnd(const QByteArray& message)
{
    qsizetype pos = 0;
    const qsizetype n = message.size();
    while (pos < n)
    {
        if (message[pos] == '\n')
            return pos;
        if (message[pos] == '\r' && pos + 1 < n && message[pos + 1] == '\n')
            return pos;
        const qsizetype newline = message.indexOf('\n', pos);
        if (newline < 0)
            return -1;
        pos = newline + 1;
    }
    return -1;
}

qsizetype CHeaderBlock::HeadLength(const QByteArray& start, qsizetype* resume)
{
    // The walk of FindEnd, from a line start; a lone CR at the end may be the first half of the
    // empty line, so the search stops before it until more data comes.
    qsizetype pos = resume ? *resume : 0;
    const qsizetype n = start.size();
    while (pos < n)
    {
        if (start[pos] == '\n')
            return pos + 1;
        if (start[pos] == '\r' && pos + 1 < n && start[pos + 1] == '\n')
            return pos + 2;
        const qsizetype newline = start.indexOf('\n', pos);
        if (newline < 0)
            break;
        pos = newline + 1;
    }
    // pos is the start of the unfinished line. "A: 1\r\n\r" stores 6; once "\n" has arrived, the
    // next call finds the empty line there and returns 8.
    if (resume)
        *resume = pos;
    return -1;
}

QByteArray CHeaderBlock::SetFields(const QByteArray& message, const QList<ST_BACKEND_HEADER>& headers)
{
    // Checking all fields before the first change means a bad one throws before any rewriting is
    // done.
    for (const ST_BACKEND_HEADER& header : headers)
        CheckField(header);
    QByteArray out = message;
    for (const ST_BACKEND_HEADER& header : headers)
        out = SetField(out, header);
    return out;
}
