#pragma once

#include <QByteArray>
#include <QByteArrayView>

// One line of a text: its bytes without the line end ("\n" or "\r\n") and where the next one starts.
struct ST_HEADER_LINE
{
    QByteArrayView Text;
    qsizetype Next = 0;
};

// Reads the fields of a raw header block as GMime reads them, without copying it. Every operation
// accepts any bytes (NUL, 8-bit, a block cut off anywhere, no line end at all), never throws, takes
// time linear in its input and returns views into the input or copies no longer than it.
class CHeaderFields
{
public:
    // The line starting at pos (0 <= pos <= text.size()); Next is text.size() after the last line.
    static ST_HEADER_LINE ReadLine(QByteArrayView text, qsizetype pos);

    // Length of the field name when line starts a header field ("Name:" or "Name :"), else 0.
    static qsizetype FieldNameLength(QByteArrayView line);

    // Length of the header block at the start of raw: up to and including the empty line that ends
    // it, all of raw when none does, 0 when raw starts with body text. A leading mbox "From " line
    // is part of the block.
    static qsizetype BlockLength(QByteArrayView raw);

    // Calls f(name, rawValue) for each field of a header block in order until f returns false. The
    // raw value keeps its folding; lines that are neither fields nor continuations are skipped, as
    // GMime skips them. Each line is read once.
    template <typename F> static void ForEachField(QByteArrayView block, F&& f);

    // True when a field name is wanted, compared without regard to ASCII case.
    static bool NameIs(QByteArrayView name, QByteArrayView wanted);

    // The raw value of the first field named wanted, empty when there is none (found tells the two
    // apart: an empty field is found).
    static QByteArrayView FirstField(QByteArrayView block, QByteArrayView wanted, bool* found = nullptr);

    // A raw value with its CR and LF removed and its ends trimmed.
    static QByteArray Unfolded(QByteArrayView value);
};

template <typename F> void CHeaderFields::ForEachField(QByteArrayView block, F&& f)
{
    qsizetype pos = 0;
    QByteArrayView name;
    qsizetype valueStart = -1;
    qsizetype valueEnd = -1;
    auto report = [&]() -> bool
    {
        if (valueStart < 0)
            return true;
        const bool more = f(name, block.sliced(valueStart, valueEnd - valueStart));
        valueStart = -1;
        return more;
    };
    while (pos < block.size())
    {
        const ST_HEADER_LINE line = ReadLine(block, pos);
        if (line.Text.isEmpty())
            break;
        const char first = line.Text[0];
        if ((first == ' ' || first == '\t') && valueStart >= 0)
        {
            valueEnd = (line.Text.data() - block.data()) + line.Text.size();
        }
        else
        {
            if (!report())
                return;
            const qsizetype nameLength = FieldNameLength(line.Text);
            if (nameLength > 0)
            {
                name = line.Text.first(nameLength);
                const qsizetype colon = line.Text.indexOf(':', nameLength);
                valueStart = (line.Text.data() - block.data()) + colon + 1;
                valueEnd = (line.Text.data() - block.data()) + line.Text.size();
            }
        }
        pos = line.Next;
    }
    report();
}
