/*
 * Fetches the two mails of a result row from their stores and has the engine judge them. Read
 * opens the session when none is open, fills the duplicate's side and then the kept side, and
 * finally gives the engine the task's search settings before asking for its explanation. Engine
 * and session are created together and stay for later reads, so all of this belongs on one thread.
 * A failed start or an unreadable mail comes back as text inside the result.
 */
#include "ui/run/CCompareReader.h"

#include "mailstore/dispatch/CRdoAttachmentsRef.h"
#include "mailstore/dispatch/CRdoFolderRef.h"
#include "mailstore/dispatch/CRdoItemsRef.h"
#include "mailstore/dispatch/CRdoMailRef.h"
#include "mailstore/dispatch/CRdoStoreRef.h"
#include "mailstore/dispatch/DispIds.h"
#include "mailstore/dispatch/DispatchError.h"
#include "run/CRunDriver.h"
#include "tasks/CTaskInfo.h"

namespace
{
const QString kStoresUnreadable = QStringLiteral("The mail stores could not be opened.");
} // namespace

CCompareReader::CCompareReader(QObject* parent) : QObject(parent) {}

CCompareReader::~CCompareReader()
{
    // A destructor must not let an exception out, as that would end the program.
    try
    {
        if (!m_session.IsNull())
            m_session.Logoff();
    }
    catch (const std::exception&)
    {
        // Logging off only closes the stores; nothing is pending on them.
    }
}

bool CCompareReader::StartSession(QString* error)
{
    // Both members are filled together at the end of a successful start, so a failed one leaves
    // nothing behind and the next read tries again.
    if (m_engine && !m_session.IsNull())
        return true;
    auto engine = std::make_unique<COstrelOutlookFile>();
    CRdoSessionRef session;
    try
    {
        if (!engine->StartSession() || !session.CreateDispatch(QString::fromLatin1(PROGID_SESSION)) ||
            session.IsNull())
        {
            *error = kStoresUnreadable;
            return false;
        }
        session.Logon(QString(), 0, 0, 1, 0, 0);
    }
    catch (const std::exception&)
    {
        *error = kStoresUnreadable;
        return false;
    }
    // Taken over only after Logon returned: a half-opened session never reaches the members.
    m_engine = std::move(engine);
    m_session = std::move(session);
    return true;
}

ST_COMPARE_SIDE CCompareReader::ReadSide(const ST_ITEM_PLACE& place)
{
    // Found starts as false, so each early return below only has to give the reason in Missing.
    ST_COMPARE_SIDE side;
    try
    {
        const CRdoStoreRef store = m_session.GetStoreFromId(place.StoreId, OPEN_BEST_ACCESS);
        if (store.IsNull())
        {
            side.Missing = QStringLiteral("No longer here: no mail store of the profile has the id \"%1\".")
                               .arg(place.StoreId);
            return side;
        }
        const CRdoFolderRef folder = store.GetFolderFromId(place.FolderId, OPEN_BEST_ACCESS_DEFERRED);
        const CRdoItemsRef items = folder.IsNull() ? CRdoItemsRef() : folder.GetItems();
        if (items.IsNull())
        {
            side.Missing = QStringLiteral("No longer here: its folder %1 is not in the store any more.")
                               .arg(place.Folder);
            return side;
        }
        const CRdoMailRef item = items.Find(CRdoItemsRef::EntryIdQuery(place.EntryId));
        if (item.IsNull())
        {
            side.Missing =
                QStringLiteral("No longer here: this mail was moved or deleted from %1 since the run.")
                    .arg(place.Folder);
            return side;
        }
        side.SenderName = item.GetSenderName();
        side.SenderEmail = item.GetSenderEmailAddress();
        side.To = item.GetDisplayTo();
        side.Subject = item.GetSubject();
        side.Received = item.GetReceivedTime();
        side.Created = item.GetCreationTime();
        side.Size = item.GetSize();
        const CRdoAttachmentsRef attachments = item.GetAttachments();
        const int count = attachments.IsNull() ? 0 : attachments.GetCount();
        // The collection counts from 1: with two attachments, Item(1) and Item(2) are read.
        for (int i = 1; i <= count; ++i)
        {
            const CRdoAttachmentRef attachment = attachments.Item(i);
            side.Attachments.append(
                QStringLiteral("%1 (%2 bytes)").arg(attachment.GetFileName()).arg(attachment.GetSize()));
        }
        const QString body = item.GetBody();
        // A body of 400 characters is kept whole; one of 401 becomes its first 400 and "...".
        side.BodyStart =
            body.size() > kBodyStartLength ? body.left(kBodyStartLength) + QStringLiteral("...") : body;
        side.File = item.GetFile();
        side.Found = true;
    }
    catch (const DispatchError& error)
    {
        // A mail that cannot be read now is as good as gone for the comparison; say why.
        side = ST_COMPARE_SIDE();
        // The fresh side above drops the fields read before the error, so a half-read mail never
        // shows.
        side.Missing = QStringLiteral("It cannot be read: %1").arg(error.Text());
    }
    return side;
}

ST_COMPARISON CCompareReader::Read(const CTaskInfo& task, const ST_ITEM_PLACE& duplicate,
                                   const ST_ITEM_PLACE& kept)
{
    ST_COMPARISON out;
    QString error;
    if (!StartSession(&error))
    {
        // Without a session neither side nor the judgement can be had, so all three carry the same
        // reason.
        out.Duplicate.Missing = error;
        out.Kept.Missing = error;
        out.Why.Error = error;
        return out;
    }
    out.Duplicate = ReadSide(duplicate);
    out.Kept = ReadSide(kept);
    // The verdict comes from the engine that `explain` uses, so the window and the command line
    // never disagree.
    CRunDriver::ApplySearchSettings(task, *m_engine);
    // The order counts: the view takes ValueA of a line as the duplicate's value and ValueB as the
    // kept copy's.
    out.Why = m_engine->Explain(duplicate, kept);
    return out;
}
