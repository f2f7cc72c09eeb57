// Header fields changed in any message: invalid fields are refused, the body stays byte for byte,
// each field set reads back as given, setting the same fields again changes nothing, and a rewrite of
// the head alone (found a piece at a time) gives the same message.
//
// Input: field lines ("Name: value", or "Name" alone to remove the field), a NUL byte, the message.

#include "FuzzSupport.h"

#include "mailstore/backend/CHeaderBlock.h"
#include "mailstore/backend/CStoreError.h"

#include <QSet>

#include <algorithm>

namespace
{
// The fields of the block, each as its name (lower case) and its value with folded lines joined.
QList<ST_BACKEND_HEADER> FieldsOf(const QByteArray& message)
{
    const qsizetype end = CHeaderBlock::FindEnd(message);
    const QByteArray block = end < 0 ? message : message.left(end);
    QList<ST_BACKEND_HEADER> fields;
    for (QByteArray line : block.split('\n'))
    {
        if (line.endsWith('\r'))
            line.chop(1);
        if ((line.startsWith(' ') || line.startsWith('\t')) && !fields.isEmpty())
        {
            fields.last().second += line;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        fields.append({colon < 0 ? QByteArray() : line.left(colon).trimmed().toLower(),
                       colon < 0 ? QByteArray() : line.mid(colon + 1)});
    }
    return fields;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzSupport::Bytes(data, size);
    const qsizetype nul = input.indexOf('\0');
    if (nul < 0)
        return 0;
    const QByteArray message = input.mid(nul + 1);
    QList<ST_BACKEND_HEADER> headers;
    for (const QByteArray& line : input.left(nul).split('\n'))
    {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            headers.append({line, QByteArray()});
        else
            headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }

    QByteArray changed;
    try
    {
        changed = CHeaderBlock::SetFields(message, headers);
    }
    catch (const CStoreError&)
    {
        return 0;
    }

    // A rewrite from the head alone, found in pieces as a file is read, gives the same bytes.
    const qsizetype head = CHeaderBlock::HeadLength(message);
    if (head >= 0)
        FUZZ_CHECK(CHeaderBlock::SetFields(message.left(head), headers) + message.mid(head) == changed);
    const qsizetype step = 1 + qsizetype(size % 13);
    qsizetype resume = 0;
    qsizetype found = -1;
    for (qsizetype have = 0; found < 0 && have < message.size();)
    {
        have = std::min(message.size(), have + step);
        found = CHeaderBlock::HeadLength(message.left(have), &resume);
    }
    FUZZ_CHECK(found == head);

    const qsizetype end = CHeaderBlock::FindEnd(message);
    FUZZ_CHECK((end < 0) == (head < 0));
    if (end >= 0)
    {
        const qsizetype changedEnd = CHeaderBlock::FindEnd(changed);
        FUZZ_CHECK(changedEnd >= 0);
        FUZZ_CHECK(changed.mid(changedEnd) == message.mid(end));
    }

    // The last setting of a name wins; each name is then there once with that value, or not at all.
    const QList<ST_BACKEND_HEADER> fields = FieldsOf(changed);
    for (qsizetype i = 0; i < headers.size(); ++i)
    {
        const QByteArray name = headers[i].first.toLower();
        bool last = true;
        for (qsizetype j = i + 1; j < headers.size(); ++j)
            last = last && headers[j].first.toLower() != name;
        if (!last)
            continue;
        QList<QByteArray> values;
        for (const ST_BACKEND_HEADER& field : fields)
        {
            if (field.first == name)
                values.append(field.second);
        }
        if (headers[i].second.isNull())
            FUZZ_CHECK(values.isEmpty());
        else
            FUZZ_CHECK(values.size() == 1 && values.front() == " " + headers[i].second);
    }

    // A name both set and removed in one call may leave the line break that the set line needed, so
    // only lists of distinct names must change nothing the second time.
    QSet<QByteArray> names;
    for (const ST_BACKEND_HEADER& header : headers)
        names.insert(header.first.toLower());
    if (names.size() == headers.size())
        FUZZ_CHECK(CHeaderBlock::SetFields(changed, headers) == changed);
    return 0;
}
