/*
 * Writes fields as JSON text straight into one byte buffer, with no tree of values in between. A
 * method that adds one field calls Key for the separator and the name, then appends the value and
 * returns the record so that calls can be chained. Text goes through AppendString, which handles
 * ASCII one character at a time and other characters in runs. The buffer never holds its own outer
 * braces; they are put on when a record is nested or becomes a line, so AddFields can join two
 * records with a comma.
 */
#include "mailstore/journal/CJournalRecord.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace
{
// A value as QJsonDocument writes it.
QByteArray JsonOf(const QJsonValue& value)
{
    // QJsonDocument takes only an object or an array at the top, so the value is wrapped in an
    // array and the brackets are cut off: [true] gives true.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.sliced(1, array.size() - 2);
}

// One character below 0x80 into a JSON string.
void AppendAscii(QByteArray& out, char c)
{
    if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\')
    {
        out.append(c);
        return;
    }
    // The escapes JSON names, each with the letter after its backslash; the other controls by number.
    static constexpr char kNamed[] = "\"\"\\\\\bb\ff\nn\rr\tt";
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i + 1 < sizeof kNamed; i += 2)
    {
        if (kNamed[i] == c)
        {
            const char escape[] = {'\\', kNamed[i + 1]};
            out.append(escape, sizeof escape);
            return;
        }
    }
    const char escape[] = {'\\', 'u', '0', '0', kHex[(c >> 4) & 0xf], kHex[c & 0xf]};
    out.append(escape, sizeof escape);
}
} // namespace

void CJournalRecord::Key(QLatin1StringView key)
{
    // Empty text means no field yet, so the comma comes only between fields. The key is copied
    // unescaped and must hold no quote, backslash or control character.
    if (!m_text.isEmpty())
        m_text.append(',');
    m_text.append('"');
    m_text.append(key.data(), key.size());
    m_text.append("\":", 2);
}

void CJournalRecord::AppendString(QByteArray& out, QStringView value)
{
    out.append('"');
    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n; ++i)
    {
        const char16_t c = value[i].unicode();
        if (c < 0x80)
        {
            AppendAscii(out, char(c));
            continue;
        }
        // A run of other characters goes to UTF-8 in one piece, surrogate pairs whole.
        qsizetype end = i;
        while (end < n)
        {
            const char16_t u = value[end].unicode();
            if (u < 0x80)
                break;
            if (QChar::isHighSurrogate(u) && end + 1 < n && QChar::isLowSurrogate(value[end + 1].unicode()))
                end += 2;
            else if (QChar::isSurrogate(u))
                break;
            else
                ++end;
        }
        // When the scan stopped at once, the character at i is a lone surrogate and is escaped
        // below.
        if (end > i)
        {
            out.append(value.sliced(i, end - i).toUtf8());
            // One short of the end, because the loop's own step adds the last one.
            i = end - 1;
            continue;
        }
        // A lone surrogate has no UTF-8: escaped, it reads back as it was (as QJsonDocument writes it).
        out.append("\\u", 2);
        out.append(QByteArray::number(uint(c), 16).rightJustified(4, '0'));
    }
    out.append('"');
}

CJournalRecord& CJournalRecord::AddText(QLatin1StringView key, QStringView value)
{
    Key(key);
    AppendString(m_text, value);
    return *this;
}

CJournalRecord& CJournalRecord::AddLatin1OrNull(QLatin1StringView key, const QByteArray& value)
{
    Key(key);
    // Null and empty differ: a header field that is missing gives null, one with no value gives
    // "".
    if (value.isNull())
    {
        m_text.append("null", 4);
        return *this;
    }
    AppendString(m_text, QString::fromLatin1(value));
    return *this;
}

CJournalRecord& CJournalRecord::AddBool(QLatin1StringView key, bool value)
{
    Key(key);
    m_text.append(value ? QByteArrayView("true") : QByteArrayView("false"));
    return *this;
}

CJournalRecord& CJournalRecord::AddInt(QLatin1StringView key, qint64 value)
{
    Key(key);
    m_text.append(QByteArray::number(value));
    return *this;
}

CJournalRecord& CJournalRecord::AddTexts(QLatin1StringView key, const QStringList& values)
{
    Key(key);
    m_text.append('[');
    for (qsizetype i = 0; i < values.size(); ++i)
    {
        if (i > 0)
            m_text.append(',');
        AppendString(m_text, values[i]);
    }
    m_text.append(']');
    return *this;
}

CJournalRecord& CJournalRecord::AddObject(QLatin1StringView key, const CJournalRecord& object)
{
    Key(key);
    m_text.append('{');
    // A record without fields becomes {}, which is how a state that could not be read back is
    // stored.
    m_text.append(object.m_text);
    m_text.append('}');
    return *this;
}

CJournalRecord& CJournalRecord::AddObjects(QLatin1StringView key, const QList<CJournalRecord>& objects)
{
    Key(key);
    m_text.append('[');
    for (qsizetype i = 0; i < objects.size(); ++i)
    {
        m_text.append(i > 0 ? QByteArrayView(",{") : QByteArrayView("{"));
        m_text.append(objects[i].m_text);
        m_text.append('}');
    }
    m_text.append(']');
    return *this;
}

CJournalRecord& CJournalRecord::AddValue(QLatin1StringView key, const QJsonValue& value)
{
    Key(key);
    m_text.append(JsonOf(value));
    return *this;
}

CJournalRecord& CJournalRecord::AddFields(const CJournalRecord& other)
{
    // Without this an empty record would leave a stray comma, as in {"a":1,}.
    if (other.m_text.isEmpty())
        return *this;
    if (!m_text.isEmpty())
        m_text.append(',');
    m_text.append(other.m_text);
    return *this;
}

QByteArray CJournalRecord::Line() const
{
    QByteArray line;
    // Two braces and the line feed. Line feeds inside values are escaped, so a record stays on one
    // line.
    line.reserve(m_text.size() + 3);
    line.append('{');
    line.append(m_text);
    line.append("}\n", 2);
    return line;
}

QJsonObject CJournalRecord::ToObject() const
{
    return QJsonDocument::fromJson(Line()).object();
}

CJournalRecord CJournalRecord::FromObject(const QJsonObject& object)
{
    CJournalRecord record;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
    {
        if (!record.m_text.isEmpty())
            record.m_text.append(',');
        // Unlike in Key, these names come from a parsed object and may hold any text, so they are
        // escaped.
        AppendString(record.m_text, it.key());
        record.m_text.append(':');
        record.m_text.append(JsonOf(it.value()));
    }
    return record;
}
