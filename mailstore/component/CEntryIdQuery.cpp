/*
 * Checks an item lookup query from left to right and gives back the entry id inside its quotes,
 * with doubled apostrophes made single. Parse drives one CReader over the text, and the first
 * required part that is not found ends the parse through Refuse, which throws. The words, marks
 * and column names move the reader only when they match, which lets Parse try one spelling after
 * another at the same place.
 */
#include "mailstore/component/CEntryIdQuery.h"

#include "mailstore/dispatch/DispatchError.h"

namespace
{
// A cursor over the query. It keeps a reference, not a copy, so the text must outlive it; Parse
// gives it its own parameter.
class CReader
{
public:
    explicit CReader(const QString& text) : m_text(text) {}

    void SkipBlanks()
    {
        while (m_pos < m_text.size() &&
               (m_text[m_pos] == QLatin1Char(' ') || m_text[m_pos] == QLatin1Char('\t')))
            ++m_pos;
    }

    // Takes word (any letter case) when it stands next and is not the start of a longer word.
    bool TakeWord(QLatin1String word)
    {
        // mid stops at the end of the text, so a query that ends too early compares as unequal and
        // nothing is read past the end.
        if (QStringView(m_text).mid(m_pos, word.size()).compare(word, Qt::CaseInsensitive) != 0)
            return false;
        const qsizetype end = m_pos + word.size();
        // Without this test "fromage" would pass as "from" with "age" left over.
        if (end < m_text.size() && (m_text[end].isLetterOrNumber() || m_text[end] == QLatin1Char('_')))
            return false;
        m_pos = end;
        return true;
    }

    // Like TakeWord but without a look at the next character: the names taken this way end in
    // their own closing quote or bracket.
    bool TakeText(QLatin1String text)
    {
        if (QStringView(m_text).mid(m_pos, text.size()).compare(text, Qt::CaseInsensitive) != 0)
            return false;
        m_pos += text.size();
        return true;
    }

    bool TakeChar(char c)
    {
        if (m_pos < m_text.size() && m_text[m_pos] == QLatin1Char(c))
        {
            ++m_pos;
            return true;
        }
        return false;
    }

    bool AtEnd() const { return m_pos >= m_text.size(); }

    // Reads a quoted literal after its opening apostrophe: '' is one apostrophe, a single ' ends it.
    bool TakeLiteralBody(QString* value)
    {
        while (m_pos < m_text.size())
        {
            const QChar c = m_text[m_pos++];
            if (c != QLatin1Char('\''))
            {
                value->append(c);
                continue;
            }
            // For the body a''b' the value is a'b: the first apostrophe has a twin, so one is kept
            // and both are passed; the last has none and ends the literal.
            if (m_pos < m_text.size() && m_text[m_pos] == QLatin1Char('\''))
            {
                value->append(c);
                ++m_pos;
                continue;
            }
            return true;
        }
        // The text ran out before a closing apostrophe; value then holds everything read so far
        // and is not an id.
        return false;
    }

    qsizetype Pos() const { return m_pos; }
    void SetPos(qsizetype pos) { m_pos = pos; }

private:
    const QString& m_text;
    qsizetype m_pos = 0;
};

[[noreturn]] void Refuse(const QString& query, const char* why)
{
    // The query may carry anything; only its start is repeated, with control characters shown as '?'.
    QString shown = query.left(120);
    for (QChar& c : shown)
    {
        if (c.unicode() < 0x20)
            c = QLatin1Char('?');
    }
    throw DispatchError(QStringLiteral("Not an EntryID query (%1): %2").arg(QLatin1String(why), shown));
}
} // namespace

QString CEntryIdQuery::Parse(const QString& query)
{
    CReader r(query);
    r.SkipBlanks();
    const qsizetype start = r.Pos();
    // Once "select" is taken the whole opening part is required: "select EntryID = 'x'" is refused
    // at the missing *.
    if (r.TakeWord(QLatin1String("select")))
    {
        r.SkipBlanks();
        if (!r.TakeChar('*'))
            Refuse(query, "expected *");
        r.SkipBlanks();
        if (!r.TakeWord(QLatin1String("from")))
            Refuse(query, "expected from");
        r.SkipBlanks();
        if (!r.TakeWord(QLatin1String("folder")))
            Refuse(query, "expected Folder");
        r.SkipBlanks();
        if (!r.TakeWord(QLatin1String("where")))
            Refuse(query, "expected where");
        r.SkipBlanks();
    }
    else
    {
        r.SetPos(start);
    }

    // The bare name goes through TakeWord, so a longer name such as EntryIDs is refused.
    if (!r.TakeText(QLatin1String("\"EntryID\"")) && !r.TakeText(QLatin1String("[EntryID]")) &&
        !r.TakeWord(QLatin1String("EntryID")))
        Refuse(query, "expected the column EntryID");
    r.SkipBlanks();
    if (!r.TakeChar('='))
        Refuse(query, "expected =");
    r.SkipBlanks();
    if (!r.TakeChar('\''))
        Refuse(query, "expected a quoted entry id");
    QString entryId;
    if (!r.TakeLiteralBody(&entryId))
        Refuse(query, "the quoted entry id is not closed");
    r.SkipBlanks();
    if (!r.AtEnd())
        Refuse(query, "text after the quoted entry id");
    // The literal '' is accepted and gives an empty id.
    return entryId;
}
