#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// A journal record as it is made: a JSON object whose text grows with each field added, so that a
// record costs about its bytes and is written as it stands. A run makes several records a message;
// building them as QJsonObject cost more than the change itself. Keys are plain ASCII names, each
// added once; the reader takes the fields in any order.
class CJournalRecord
{
public:
    // A JSON string: any text (written as UTF-8, with the characters JSON needs escaped).
    CJournalRecord& AddText(QLatin1StringView key, QStringView value);
    // A JSON string from Latin-1 bytes, as QString::fromLatin1 would read them; null for a null array.
    CJournalRecord& AddLatin1OrNull(QLatin1StringView key, const QByteArray& value);
    CJournalRecord& AddBool(QLatin1StringView key, bool value);
    CJournalRecord& AddInt(QLatin1StringView key, qint64 value);
    CJournalRecord& AddTexts(QLatin1StringView key, const QStringList& values);
    CJournalRecord& AddObject(QLatin1StringView key, const CJournalRecord& object);
    CJournalRecord& AddObjects(QLatin1StringView key, const QList<CJournalRecord>& objects);
    // Any JSON value (objects and arrays included), written as QJsonDocument writes it.
    CJournalRecord& AddValue(QLatin1StringView key, const QJsonValue& value);
    // The fields of another record, after this one's.
    CJournalRecord& AddFields(const CJournalRecord& other);

    // The record as one line of a journal: the object and a line feed.
    QByteArray Line() const;
    // The object, read back.
    QJsonObject ToObject() const;
    static CJournalRecord FromObject(const QJsonObject& object);

private:
    // Starts the next field: the separator and the quoted key with its colon.
    void Key(QLatin1StringView key);
    static void AppendString(QByteArray& out, QStringView value);

    // "\"key\":value" for each field, comma separated, without the braces.
    QByteArray m_text;
};
