#include "mailstore/journal/CRunUndo.h"

#include "base/CLog.h"
#include "mailstore/backend/CHeaderBlock.h"
#include "mailstore/backend/CMailProfile.h"
#include "mailstore/backend/CStoreFactory.h"
#include "mailstore/journal/CJournalFile.h"
#include "mailstore/journal/CJournalledStore.h"
#include "mailstore/journal/CRunJournal.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QSet>

#include <algorithm>
#include <map>
#include <memory>

namespace
{
QString Text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

// Where a message is: its folder and id in one store.
struct ST_PLACE
{
    QString Folder;
    QString Item;
};

QByteArray HeaderBlockOf(const QByteArray& message)
{
    const qsizetype end = CHeaderBlock::FindEnd(message);
    return end < 0 ? message : message.left(end);
}

QByteArray Latin1OrNull(const QJsonValue& value)
{
    return value.isString() ? value.toString().toLatin1() : QByteArray();
}

QStringList Keywords(const QJsonObject& o)
{
    QStringList keywords;
    for (const QJsonValue& keyword : o.value(QStringLiteral("keywords")).toArray())
        keywords.append(keyword.toString());
    return keywords;
}

// True when every flag a change alters (set in its "set" record to another value than it had) is
// as it was before the change.
bool FlagsAsBefore(const ST_BACKEND_MESSAGE& info, const QJsonObject& set, const QJsonObject& before)
{
    if (set.contains(QStringLiteral("keywords")) && Keywords(set) != Keywords(before) &&
        info.Keywords != Keywords(before))
        return false;
    const QList<QPair<const char*, bool>> flags = {
        {"seen", info.Seen}, {"flagged", info.Flagged}, {"answered", info.Answered}};
    for (const auto& [key, now] : flags)
    {
        const QLatin1String name(key);
        const bool was = before.value(name).toBool();
        if (set.contains(name) && set.value(name).toBool() != was && now != was)
            return false;
    }
    return true;
}

// True when every field a header rewrite names has its "old" (or "new") value in the message at place.
bool FieldsAre(CStoreBackend& store, const ST_PLACE& place, const QJsonObject& begin, const char* which)
{
    try
    {
        const QByteArray block = store.ReadHeaderBlock(place.Folder, place.Item);
        for (const QJsonValue& field : begin.value(QStringLiteral("fields")).toArray())
        {
            const QJsonObject f = field.toObject();
            const QByteArray now = CJournalledStore::FieldValue(block, Text(f, "name").toLatin1());
            const QByteArray wanted = Latin1OrNull(f.value(QLatin1String(which)));
            if (now.isNull() != wanted.isNull() || now != wanted)
                return false;
        }
        return true;
    }
    catch (const CStoreError&)
    {
        return false;
    }
}

// One undo: the run's journal, the stores it touched, and where its messages are now.
class CUndo
{
public:
    CUndo(const QString& runId, ST_UNDO_RESULT& result) : m_runId(runId), m_result(result) {}

    void Run();

private:
    QString Key(const QString& store, const QString& folder, const QString& item) const
    {
        return store + QLatin1Char('\n') + folder + QLatin1Char('\n') + item;
    }
    ST_PLACE Now(const QString& store, const QString& folder, const QString& item) const;
    void Moved(const QString& store, const ST_PLACE& from, const ST_PLACE& to);
    // Empty when the message at place is as state describes (content and flags), else why not.
    QString Differs(CStoreBackend& store, const ST_PLACE& place, const QJsonObject& state);
    // The messages of a folder whose content has that hash.
    QStringList WithHash(CStoreBackend& store, const QString& folder, const QString& hash);
    // Puts a deleted message back from the quarantine; empty or why not.
    QString Restore(CStoreBackend& store, const QString& storeId, const QJsonObject& begin);
    // The messages of the folder that no record names and that a header rewrite begun as begin
    // made: the new field values, and the old ones put back give the content the message had.
    QStringList Rewritten(CStoreBackend& store, const QString& folder, const QJsonObject& begin);
    // Follows a message that a step of an earlier undo, taking back change, left at a new place.
    void Replay(const ST_JOURNAL_CHANGE& change, const ST_JOURNAL_CHANGE& step);
    // The messages of the folder that no journal names, in the state given (content, flags and,
    // when it names one, stored time), newest last.
    QStringList Unknown(CStoreBackend& store, const QString& storeId, const QString& folder,
                        const QJsonObject& state);
    // For a change an earlier undo was taking back when it was cut short: finishes its last step or
    // finds it not made. True when the change is taken back by now, false when it is still to do.
    bool Finish(CStoreBackend& store, const ST_JOURNAL_CHANGE& change);
    // Removes a folder the run made, when it is empty again; empty or why not.
    QString RemoveFolder(CStoreBackend& store, const ST_JOURNAL_CHANGE& change);
    // Takes one change back; empty when done (or nothing was left to do), else why it is a conflict.
    QString Reverse(CStoreBackend& store, const ST_JOURNAL_CHANGE& change);
    QString Describe(const ST_JOURNAL_CHANGE& change) const;

    QString m_runId;
    ST_UNDO_RESULT& m_result;
    std::shared_ptr<CRunJournal> m_journal;
    QHash<QString, ST_PLACE> m_moved;
    // Every place the journals name a message at: no such message is the unknown product of a change.
    QSet<QString> m_known;
    // The steps an undo that was cut short made for a change it had not finished, by the change.
    QHash<qint64, QList<ST_JOURNAL_CHANGE>> m_begun;
    QSet<QString> m_conflicted;
};

ST_PLACE CUndo::Now(const QString& store, const QString& folder, const QString& item) const
{
    ST_PLACE place{folder, item};
    // A message put back gets a new id; follow it, also through several changes of its place.
    for (int hops = 0; hops < 64; ++hops)
    {
        const auto found = m_moved.constFind(Key(store, place.Folder, place.Item));
        if (found == m_moved.constEnd())
            break;
        place = *found;
    }
    return place;
}

void CUndo::Moved(const QString& store, const ST_PLACE& from, const ST_PLACE& to)
{
    if (from.Folder != to.Folder || from.Item != to.Item)
        m_moved.insert(Key(store, from.Folder, from.Item), to);
}

QString CUndo::Differs(CStoreBackend& store, const ST_PLACE& place, const QJsonObject& state)
{
    try
    {
        const ST_BACKEND_MESSAGE info = store.MessageInfo(place.Folder, place.Item);
        if (state.isEmpty())
            return QStringLiteral("its state after the run is not known");
        if (CJournalledStore::Hash(store.ReadMessage(place.Folder, place.Item)) != Text(state, "sha256"))
            return QStringLiteral("it was changed after the run");
        if (info.Seen != state.value(QStringLiteral("seen")).toBool() ||
            info.Flagged != state.value(QStringLiteral("flagged")).toBool() ||
            info.OtherFlags != Text(state, "other"))
            return QStringLiteral("its flags were changed after the run");
        return QString();
    }
    catch (const CStoreError&)
    {
        return QStringLiteral("it is no longer where the run left it");
    }
}

QStringList CUndo::WithHash(CStoreBackend& store, const QString& folder, const QString& hash)
{
    QStringList found;
    try
    {
        for (const ST_BACKEND_MESSAGE& message : store.ListMessages(folder))
        {
            try
            {
                if (CJournalledStore::Hash(store.ReadMessage(folder, message.Id)) == hash)
                    found.append(message.Id);
            }
            catch (const CStoreError&)
            {
                // A message that vanished meanwhile is not the one looked for.
            }
        }
    }
    catch (const CStoreError&)
    {
    }
    return found;
}

QString CUndo::Restore(CStoreBackend& store, const QString& storeId, const QJsonObject& begin)
{
    const QJsonObject before = begin.value(QStringLiteral("before")).toObject();
    const QString name = Text(begin, "quarantine");
    QFile file(CRunJournal::QuarantineFolderOf(m_runId) + QLatin1Char('/') + name);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("its copy in the quarantine is missing");
    const QByteArray data = file.readAll();
    if (CJournalledStore::Hash(data) != Text(before, "sha256"))
        return QStringLiteral("its copy in the quarantine was altered");
    ST_BACKEND_MESSAGE state;
    state.Seen = before.value(QStringLiteral("seen")).toBool();
    state.Flagged = before.value(QStringLiteral("flagged")).toBool();
    state.Answered = before.value(QStringLiteral("answered")).toBool();
    state.OtherFlags = Text(before, "other");
    state.Keywords = Keywords(before);
    state.FileTime = QDateTime::fromString(Text(before, "time"), Qt::ISODateWithMs);
    const QString folder = Text(begin, "folder");
    const QString id = store.RestoreMessage(folder, data, state);
    Moved(storeId, ST_PLACE{folder, Text(begin, "item")}, ST_PLACE{folder, id});
    return QString();
}

QStringList CUndo::Rewritten(CStoreBackend& store, const QString& folder, const QJsonObject& begin)
{
    const QString storeId = Text(begin, "store");
    QList<ST_BACKEND_HEADER> oldFields;
    QList<ST_BACKEND_HEADER> newFields;
    for (const QJsonValue& field : begin.value(QStringLiteral("fields")).toArray())
    {
        const QJsonObject f = field.toObject();
        oldFields.append({Text(f, "name").toLatin1(), Latin1OrNull(f.value(QStringLiteral("old")))});
        newFields.append({Text(f, "name").toLatin1(), Latin1OrNull(f.value(QStringLiteral("new")))});
    }
    const QString hash = Text(begin.value(QStringLiteral("before")).toObject(), "sha256");
    QStringList found;
    try
    {
        for (const ST_BACKEND_MESSAGE& message : store.ListMessages(folder))
        {
            if (m_known.contains(Key(storeId, folder, message.Id)))
                continue;
            try
            {
                // The header blocks first: only a message with the new values is read whole.
                const QByteArray block = store.ReadHeaderBlock(folder, message.Id);
                const bool hasNew =
                    std::all_of(newFields.cbegin(), newFields.cend(),
                                [&](const ST_BACKEND_HEADER& h)
                                {
                                    const QByteArray now = CJournalledStore::FieldValue(block, h.first);
                                    return now.isNull() == h.second.isNull() && now == h.second;
                                });
                if (hasNew && CJournalledStore::Hash(CHeaderBlock::SetFields(
                                  store.ReadMessage(folder, message.Id), oldFields)) == hash)
                    found.append(message.Id);
            }
            catch (const CStoreError&)
            {
                // A message that vanished meanwhile is not the one looked for.
            }
        }
    }
    catch (const CStoreError&)
    {
    }
    return found;
}

void CUndo::Replay(const ST_JOURNAL_CHANGE& change, const ST_JOURNAL_CHANGE& step)
{
    const QString op = Text(step.Begin, "op");
    if (!step.HasDone ||
        (op != QLatin1String("add") && op != QLatin1String("move") && op != QLatin1String("headers")))
        return;
    const QString storeId = Text(change.Begin, "store");
    const ST_PLACE now{Text(step.Done, "folder"), Text(step.Done, "item")};
    Moved(storeId, ST_PLACE{Text(change.Begin, "folder"), Text(change.Begin, "item")}, now);
    if (op == QLatin1String("headers"))
        Moved(storeId, ST_PLACE{Text(step.Begin, "folder"), Text(step.Begin, "item")}, now);
}

QStringList CUndo::Unknown(CStoreBackend& store, const QString& storeId, const QString& folder,
                           const QJsonObject& state)
{
    QStringList found;
    try
    {
        const QString time = Text(state, "time");
        for (const ST_BACKEND_MESSAGE& message : store.ListMessages(folder))
        {
            if (m_known.contains(Key(storeId, folder, message.Id)) ||
                (!time.isEmpty() && CRunJournal::TimeText(message.FileTime) != time) ||
                !Differs(store, ST_PLACE{folder, message.Id}, state).isEmpty())
                continue;
            found.append(message.Id);
        }
    }
    catch (const CStoreError&)
    {
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool CUndo::Finish(CStoreBackend& store, const ST_JOURNAL_CHANGE& change)
{
    const QList<ST_JOURNAL_CHANGE> steps = m_begun.value(change.Seq);
    if (steps.isEmpty() || steps.last().Failed)
        return false;
    const ST_JOURNAL_CHANGE& step = steps.last();
    if (step.HasDone)
    {
        // The step was made; only the record that the change was taken back is missing.
        Replay(change, step);
        return true;
    }
    const QString storeId = Text(change.Begin, "store");
    const QString op = Text(step.Begin, "op");
    const QJsonObject& begin = step.Begin;
    const ST_PLACE at{Text(begin, "folder"), Text(begin, "item")};
    const QJsonObject before = change.Begin.value(QStringLiteral("before")).toObject();
    const auto there = [&](const ST_PLACE& place)
    {
        try
        {
            store.MessageInfo(place.Folder, place.Item);
            return true;
        }
        catch (const CStoreError&)
        {
            return false;
        }
    };
    if (op == QLatin1String("add"))
    {
        // A message put back: it is there when the folder holds one no journal knows, as it was.
        const QStringList made = Unknown(store, storeId, at.Folder, before);
        if (made.isEmpty())
            return false;
        Moved(storeId, ST_PLACE{Text(change.Begin, "folder"), Text(change.Begin, "item")},
              ST_PLACE{at.Folder, made.last()});
        return true;
    }
    if (op == QLatin1String("move"))
    {
        // Moved back (a store that names its files itself may keep the name the message had before the
        // run), or copied back with the original still to go.
        const QJsonObject state = begin.value(QStringLiteral("before")).toObject();
        const ST_PLACE home{Text(change.Begin, "folder"), Text(change.Begin, "item")};
        QStringList made = Unknown(store, storeId, Text(begin, "target"), state);
        if (home.Folder == Text(begin, "target") && there(home) && Differs(store, home, state).isEmpty())
            made.append(home.Item);
        if (made.isEmpty())
            return false;
        if (there(at))
            store.DeleteMessage(at.Folder, at.Item);
        Moved(storeId, home, ST_PLACE{home.Folder, made.last()});
        return true;
    }
    if (op == QLatin1String("delete"))
    {
        // A copy removed: gone, or still there with a leftover in the earlier undo's quarantine.
        if (!there(at))
            return true;
        for (const QString& id : CJournalFile::RunIds())
        {
            const QString name = Text(begin, "quarantine");
            if (!name.isEmpty() && !name.contains(QLatin1Char('/')) &&
                CJournalFile::Read(id).Undoes() == m_runId)
                QFile::remove(CRunJournal::QuarantineFolderOf(id) + QLatin1Char('/') + name);
        }
        return false;
    }
    if (op == QLatin1String("headers"))
    {
        // Rewritten in place, or stored anew with the changed one still to go.
        const ST_PLACE place = Now(storeId, at.Folder, at.Item);
        if (there(place) && Differs(store, place, before).isEmpty())
            return true;
        const QStringList made = Unknown(store, storeId, at.Folder, before);
        if (made.isEmpty())
            return false;
        if (there(place))
            store.DeleteMessage(place.Folder, place.Item);
        const ST_PLACE restored{at.Folder, made.last()};
        Moved(storeId, place, restored);
        Moved(storeId, ST_PLACE{Text(change.Begin, "folder"), Text(change.Begin, "item")}, restored);
        return true;
    }
    if (op == QLatin1String("flags") || op == QLatin1String("answered") || op == QLatin1String("keywords"))
    {
        // Flags set back already: the message is as it was before the run.
        const ST_PLACE place = Now(storeId, at.Folder, at.Item);
        if (!there(place) || !Differs(store, place, before).isEmpty())
            return false;
        const ST_BACKEND_MESSAGE info = store.MessageInfo(place.Folder, place.Item);
        return info.Answered == before.value(QStringLiteral("answered")).toBool() &&
               info.Keywords == Keywords(before);
    }
    return false;
}

QString CUndo::RemoveFolder(CStoreBackend& store, const ST_JOURNAL_CHANGE& change)
{
    const QString parentId = Text(change.Begin, "folder");
    QString id = change.HasDone ? Text(change.Done, "folder") : QString();
    if (id.isEmpty() && store.FolderExists(parentId))
    {
        // The run ended while making it: the journal knows its name only (it did not exist before).
        for (const QString& child : store.ChildFolderIds(parentId))
        {
            if (store.FolderName(child) == Text(change.Begin, "name"))
                id = child;
        }
    }
    if (id.isEmpty() || !store.FolderExists(id))
        return QString();
    if (!store.ChildFolderIds(id).isEmpty() || !store.ListMessages(id).isEmpty())
        return QStringLiteral("it holds messages or folders now");
    store.DeleteFolder(id);
    return QString();
}

QString CUndo::Reverse(CStoreBackend& store, const ST_JOURNAL_CHANGE& change)
{
    const QJsonObject& begin = change.Begin;
    const QString op = Text(begin, "op");
    const QString storeId = Text(begin, "store");
    const QJsonObject before = begin.value(QStringLiteral("before")).toObject();
    const QJsonObject after = change.Done.value(QStringLiteral("after")).toObject();
    const ST_PLACE from = Now(storeId, Text(begin, "folder"), Text(begin, "item"));
    const bool seen = before.value(QStringLiteral("seen")).toBool();
    const bool flagged = before.value(QStringLiteral("flagged")).toBool();

    if (op == QLatin1String("folder"))
        return RemoveFolder(store, change);
    if (op == QLatin1String("unfolder"))
    {
        // An undo removed a folder: it is made again (or found, when it is there).
        store.CreateFolder(Text(begin, "folder"), Text(begin, "name"));
        return QString();
    }

    const bool flagChange =
        op == QLatin1String("flags") || op == QLatin1String("answered") || op == QLatin1String("keywords");
    if (flagChange || op == QLatin1String("headers"))
    {
        // Where the message is after the change (a store that rewrites a message anew gives it a new id).
        ST_PLACE target = from;
        if (change.HasDone)
        {
            target = Now(storeId, Text(change.Done, "folder"), Text(change.Done, "item"));
            const QString why = Differs(store, target, after);
            if (!why.isEmpty())
                return why;
        }
        else if (flagChange)
        {
            // The run ended during this change: it happened or it did not.
            if (Differs(store, from, before).isEmpty())
                return QString();
            // The state the change was to leave: other flags as they were, the set ones as set.
            const QJsonObject wanted = begin.value(QStringLiteral("set")).toObject();
            const ST_BACKEND_MESSAGE info = store.MessageInfo(from.Folder, from.Item);
            // Not made: what it sets is as it was. Changes batched together may end with several
            // begun and none made, so the content may still be as an earlier one of them found it;
            // that earlier change is judged on its own.
            if (FlagsAsBefore(info, wanted, before))
                return QString();
            if (CJournalledStore::Hash(store.ReadMessage(from.Folder, from.Item)) != Text(before, "sha256"))
                return QStringLiteral("it was changed after the run");
            if (wanted.contains(QStringLiteral("keywords")) && info.Keywords != Keywords(wanted))
                return QStringLiteral("its keywords were changed after the run");
            for (const QString& key :
                 {QStringLiteral("seen"), QStringLiteral("flagged"), QStringLiteral("answered")})
            {
                if (!wanted.contains(key))
                    continue;
                const bool now = key == QLatin1String("seen")      ? info.Seen
                                 : key == QLatin1String("flagged") ? info.Flagged
                                                                   : info.Answered;
                if (now != wanted.value(key).toBool())
                    return QStringLiteral("its flags were changed after the run");
            }
        }
        else
        {
            // A store that stores the rewritten message anew and then deletes the old one may have been
            // stopped before, between or after the two; the newest match is the one it stored.
            const QStringList made = Rewritten(store, from.Folder, begin);
            const QString newest = made.isEmpty() ? QString() : *std::max_element(made.cbegin(), made.cend());
            if (Differs(store, from, before).isEmpty())
            {
                if (!newest.isEmpty())
                    store.DeleteMessage(from.Folder, newest);
                return QString();
            }
            bool originalThere = true;
            try
            {
                store.MessageInfo(from.Folder, from.Item);
            }
            catch (const CStoreError&)
            {
                originalThere = false;
            }
            // Not made: the fields still hold their old values (an earlier change batched with it may
            // not be made either, so the rest of the content is judged by that one).
            if (originalThere && newest.isEmpty() && FieldsAre(store, from, begin, "old"))
                return QString();
            if (!originalThere && !newest.isEmpty())
                target = ST_PLACE{from.Folder, newest};
            const QByteArray block = HeaderBlockOf(store.ReadMessage(target.Folder, target.Item));
            for (const QJsonValue& field : begin.value(QStringLiteral("fields")).toArray())
            {
                const QJsonObject f = field.toObject();
                const QByteArray now = CJournalledStore::FieldValue(block, Text(f, "name").toLatin1());
                const QByteArray wanted = Latin1OrNull(f.value(QStringLiteral("new")));
                if (now.isNull() != wanted.isNull() || now != wanted)
                    return QStringLiteral("it was changed after the run");
            }
        }
        if (op == QLatin1String("flags"))
        {
            store.SetFlags(target.Folder, target.Item, seen, flagged);
        }
        else if (op == QLatin1String("answered"))
        {
            store.SetAnswered(target.Folder, target.Item, before.value(QStringLiteral("answered")).toBool());
        }
        else if (op == QLatin1String("keywords"))
        {
            store.SetKeywords(target.Folder, target.Item, Keywords(before));
        }
        else
        {
            QList<ST_BACKEND_HEADER> headers;
            for (const QJsonValue& field : begin.value(QStringLiteral("fields")).toArray())
            {
                const QJsonObject f = field.toObject();
                headers.append({Text(f, "name").toLatin1(), Latin1OrNull(f.value(QStringLiteral("old")))});
            }
            // Changes made before this one know the message by the id it had then.
            const ST_PLACE restored{target.Folder, store.SetHeaders(target.Folder, target.Item, headers)};
            Moved(storeId, target, restored);
            Moved(storeId, ST_PLACE{Text(begin, "folder"), Text(begin, "item")}, restored);
        }
        return QString();
    }
    if (op == QLatin1String("delete"))
    {
        if (!change.HasDone && Differs(store, from, before).isEmpty())
        {
            // The delete never happened: only its quarantine copy is left over.
            QFile::remove(CRunJournal::QuarantineFolderOf(m_runId) + QLatin1Char('/') +
                          Text(begin, "quarantine"));
            return QString();
        }
        return Restore(store, storeId, begin);
    }
    const QString target = op == QLatin1String("add") ? Text(begin, "folder") : Text(begin, "target");
    if (change.HasDone)
    {
        const ST_PLACE there = Now(storeId, Text(change.Done, "folder"), Text(change.Done, "item"));
        const QString why = Differs(store, there, after);
        if (!why.isEmpty())
            return why;
        if (op == QLatin1String("move"))
        {
            const QString id = store.MoveMessage(there.Folder, there.Item, Text(begin, "folder"));
            Moved(storeId, ST_PLACE{Text(begin, "folder"), Text(begin, "item")},
                  ST_PLACE{Text(begin, "folder"), id});
        }
        else
        {
            store.DeleteMessage(there.Folder, there.Item);
        }
        return QString();
    }
    // The run ended during a copy, an add or a move: find what it made by its content (a message
    // the journals name is another change's, though it may have the same bytes).
    QStringList made = WithHash(store, target, Text(before, "sha256"));
    made.removeIf([&](const QString& id) { return m_known.contains(Key(storeId, target, id)); });
    const bool originalThere = op != QLatin1String("add") && Differs(store, from, before).isEmpty();
    if (op == QLatin1String("move") && !originalThere)
    {
        if (made.isEmpty())
            return QStringLiteral("it is neither where it was nor where it was moved");
        const QString id = store.MoveMessage(target, made.first(), Text(begin, "folder"));
        Moved(storeId, ST_PLACE{Text(begin, "folder"), Text(begin, "item")},
              ST_PLACE{Text(begin, "folder"), id});
        return QString();
    }
    if (!made.isEmpty())
        store.DeleteMessage(target, made.first());
    return QString();
}

QString CUndo::Describe(const ST_JOURNAL_CHANGE& change) const
{
    const QJsonObject& begin = change.Begin;
    const QString store =
        Text(begin, "storeName").isEmpty() ? Text(begin, "store") : Text(begin, "storeName");
    if (CJournalFile::IsFolderChange(change))
        return QStringLiteral("folder \"%1\" made by the run, of store \"%2\"")
            .arg(Text(begin, "name"), store);
    return QStringLiteral("%1 of message %2 in folder \"%3\" of store \"%4\"")
        .arg(Text(begin, "op"), Text(begin, "item").isEmpty() ? QStringLiteral("(new)") : Text(begin, "item"),
             Text(begin, "folder"), store);
}

void CUndo::Run()
{
    const CJournalFile journal = CJournalFile::Read(m_runId);
    if (!journal.Exists())
    {
        m_result.UnknownRun = true;
        return;
    }
    for (int line : journal.DamagedLines())
        m_result.Damaged.append(QStringLiteral("line %1 of the journal of run %2 is damaged and was skipped")
                                    .arg(line)
                                    .arg(m_runId));
    if (journal.Undone())
    {
        m_result.AlreadyUndone = true;
        return;
    }
    // An undo that was cut short has dealt with some changes already, and may have been in the middle
    // of one; the places its steps left messages at are followed.
    QSet<qint64> dealtWith;
    QList<CJournalFile> earlier;
    for (const CJournalFile& other : CJournalFile::History())
    {
        if (other.Undoes() == m_runId)
        {
            dealtWith.unite(other.Reversed());
            earlier.append(other);
        }
    }
    QHash<qint64, ST_JOURNAL_CHANGE> bySeq;
    for (const ST_JOURNAL_CHANGE& change : journal.Changes())
        bySeq.insert(change.Seq, change);
    for (const CJournalFile& other : earlier)
    {
        for (const ST_JOURNAL_CHANGE& step : other.Changes())
        {
            const qint64 of = step.Begin.value(QStringLiteral("for")).toInteger(-1);
            const QString storeId = Text(step.Begin, "store");
            m_known.insert(Key(storeId, Text(step.Begin, "folder"), Text(step.Begin, "item")));
            m_known.insert(Key(storeId, Text(step.Done, "folder"), Text(step.Done, "item")));
            if (!bySeq.contains(of))
                continue;
            if (dealtWith.contains(of))
                Replay(bySeq.value(of), step);
            else
                m_begun[of].append(step);
        }
    }

    std::map<QString, std::unique_ptr<CStoreBackend>> stores;
    try
    {
        for (std::unique_ptr<CStoreBackend>& backend : CStoreFactory::OpenStores(CMailProfile::Load()))
        {
            const QString id = backend->StoreId();
            stores[id] = std::move(backend);
        }
    }
    catch (const CStoreError& e)
    {
        m_result.Failure = e.Message();
        return;
    }
    QList<ST_JOURNAL_CHANGE> changes = journal.Changes();
    for (const ST_JOURNAL_CHANGE& change : changes)
    {
        const QString storeId = Text(change.Begin, "store");
        m_known.insert(Key(storeId, Text(change.Begin, "folder"), Text(change.Begin, "item")));
        m_known.insert(Key(storeId, Text(change.Done, "folder"), Text(change.Done, "item")));
    }
    std::reverse(changes.begin(), changes.end());
    // A store another run is changing is not touched at all: the undo can be tried again later.
    for (const ST_JOURNAL_CHANGE& change : changes)
    {
        const auto found = stores.find(Text(change.Begin, "store"));
        QString refusal;
        if (found != stores.end() && !found->second->LockForChanges(&refusal))
        {
            m_result.Failure =
                refusal.isEmpty()
                    ? QStringLiteral("A store of the run is in use by another run; nothing was changed.")
                    : refusal + QStringLiteral("; nothing was changed.");
            return;
        }
    }

    QString error;
    m_journal = CRunJournal::Create(QStringLiteral("Undo of ") + journal.Task(),
                                    QJsonObject{{QStringLiteral("undoes"), m_runId}}, &error);
    if (!m_journal)
    {
        m_result.Failure = error;
        return;
    }
    m_result.UndoRunId = m_journal->Id();
    // The stores stay claimed: the journalled store wraps the very objects that hold the claims.
    for (auto& [id, backend] : stores)
        backend = std::make_unique<CJournalledStore>(std::move(backend), m_journal);

    for (const ST_JOURNAL_CHANGE& change : changes)
    {
        if (change.Failed || dealtWith.contains(change.Seq))
            continue;
        const QString storeId = Text(change.Begin, "store");
        QString why;
        const auto found = stores.find(storeId);
        const QString afterKey = Key(storeId, Text(change.Done, "folder"), Text(change.Done, "item"));
        const QString beforeKey = Key(storeId, Text(change.Begin, "folder"), Text(change.Begin, "item"));
        if (found == stores.end())
        {
            why = QStringLiteral("the store is gone");
        }
        else if (change.HasDone && m_conflicted.contains(afterKey))
        {
            why = QStringLiteral("a later change of it could not be taken back");
        }
        else
        {
            // Every step of the store names the change it takes back.
            m_journal->SetTag({{QStringLiteral("for"), change.Seq}});
            try
            {
                if (!Finish(*found->second, change))
                    why = Reverse(*found->second, change);
            }
            catch (const CStoreError& e)
            {
                why = e.Message();
            }
            m_journal->SetTag({});
        }
        if (why.isEmpty())
        {
            if (!CJournalFile::IsFolderChange(change))
                ++m_result.Restored;
            m_journal->Append(
                {{QStringLiteral("type"), QStringLiteral("reversed")}, {QStringLiteral("of"), change.Seq}});
            continue;
        }
        // Nothing done before this change to the same message may be taken back either; the message
        // is listed once, with the first reason. A folder the run made that holds such a message is
        // not listed beside it.
        bool listed = change.HasDone && m_conflicted.contains(afterKey);
        if (CJournalFile::IsFolderChange(change))
        {
            const QString prefix = Key(storeId, Text(change.Done, "folder"), QString());
            listed =
                change.HasDone && std::any_of(m_conflicted.cbegin(), m_conflicted.cend(),
                                              [&](const QString& key) { return key.startsWith(prefix); });
        }
        m_conflicted.insert(beforeKey);
        m_conflicted.insert(afterKey);
        if (!listed)
        {
            m_result.Conflicts.append(Describe(change) + QStringLiteral(": ") + why);
            qCWarning(lcStore).noquote()
                << "undo of run" << m_runId << "conflict:" << m_result.Conflicts.last();
        }
        m_journal->Append({{QStringLiteral("type"), QStringLiteral("conflict")},
                           {QStringLiteral("of"), change.Seq},
                           {QStringLiteral("reason"), why}});
    }
    CRunJournal::AppendTo(m_runId, {{QStringLiteral("type"), QStringLiteral("undone")},
                                    {QStringLiteral("by"), m_journal->Id()},
                                    {QStringLiteral("conflicts"), qint64(m_result.Conflicts.size())}});
}
} // namespace

ST_UNDO_RESULT CRunUndo::Undo(const QString& runId)
{
    ST_UNDO_RESULT result;
    try
    {
        CUndo(runId, result).Run();
    }
    catch (const CStoreError& e)
    {
        // The undo's own journal could not be written: nothing more is changed.
        result.Failure = e.Message();
    }
    return result;
}
