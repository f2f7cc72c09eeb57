/*
 * Finds duplicate messages in mail folders through late-bound store objects and applies one chosen
 * action to the copies. A folder search fills a candidate list in subject order
 * (CollectFolderItems, on worker threads with a record cache where the items offer a reader, else
 * item by item); ProcessDuplicates then compares candidates that share a fingerprint word and acts
 * on the duplicates. CompareAcrossFolders judges and acts on one pair from two places, and Explain
 * tells the verdict for a pair without acting. The session must be started, and the dates,
 * criteria and action set, before a search. The paths share the current store, the tally and the
 * list of unsettled actions, which SettleWrites checks against what the stores failed to write.
 */
#include "engine/COstrelOutlookFile.h"

#include "base/CLog.h"
#include "base/CPositionTable.h"
#include "base/TextCase.h"
#include "engine/CFingerprintCache.h"
#include "engine/CItemRecordReader.h"
#include "engine/IFolderTreeSink.h"
#include "engine/IRunReporter.h"
#include "mailstore/backend/CMessageSource.h"
#include "mailstore/component/CRdoItemSource.h"
#include "mailstore/component/CRdoItems.h"
#include "mailstore/component/CRdoSession.h"
#include "mailstore/dispatch/CRdoAttachmentsRef.h"
#include "mailstore/dispatch/CRdoFoldersRef.h"
#include "mailstore/dispatch/DispIds.h"
#include "mailstore/dispatch/DispatchError.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <queue>
#include <thread>

namespace
{
// The place of one item of a folder whose place is known.
ST_ITEM_PLACE PlaceIn(const ST_ITEM_PLACE& folder, const QString& entryId, const CRdoMailRef& item)
{
    // The folder's place is the template: its store id, folder id and folder text carry over, and
    // the id, date and size of the item are put in. With an empty item handle the date and size
    // stay as the folder's place has them.
    ST_ITEM_PLACE place = folder;
    place.EntryId = entryId;
    if (!item.IsNull())
    {
        place.Received = item.GetReceivedTime();
        place.Size = item.GetSize();
    }
    return place;
}

// A folder's text as the folder tree shows it ("Store\Inbox\"), from the store's name and the
// folder's path below or including it ("\\Store\Inbox" or "Inbox").
QString FolderText(const QString& storeName, const QString& path)
{
    // An empty store name means that the path already begins with the store, as ProcessDuplicates
    // passes it: "\\Store\Inbox" loses its leading backslashes and gets a final one, giving
    // "Store\Inbox\". With the store name "Store", the path "Inbox" gives the same text.
    QString text = path;
    while (text.startsWith(QLatin1Char('\\')))
        text.remove(0, 1);
    // The backslash in the test keeps a store "Mail" from being recognised in a folder "Mailing":
    // that path becomes "Mail\Mailing\". A path that is just the store's name is left alone too,
    // or the name would stand twice.
    if (!storeName.isEmpty() && !text.startsWith(storeName + QLatin1Char('\\')) && text != storeName)
        text.prepend(storeName + QLatin1Char('\\'));
    if (!text.endsWith(QLatin1Char('\\')))
        text.append(QLatin1Char('\\'));
    return text;
}

// Day limits of the predefined periods 1 to 10.
const int kPeriodDays[] = {0, 7, 14, 21, 30, 90, 180, 270, 365, 730, 1095};

// Message classes that are not mail; an item whose class contains one of them is never a candidate.
const char* const kSkippedClasses[] = {"IPM.CONTACT", "IPM.TASK",     "IPM.APPO",  "IPM.SCHEDULE",
                                       "MEETING",     "IPM.ACTIVITY", "IPM.STICK", "IPM.DIST"};

QString EntryIdQuery(const QString& entryId)
{
    return CRdoItemsRef::EntryIdQuery(entryId);
}

// Opens an item of a collection by entry id; an empty handle when it is not there.
CRdoMailRef FindItem(const CRdoItemsRef& items, const QString& entryId)
{
    return items.Find(EntryIdQuery(entryId));
}

CRdoMailRef FindItem(const CRdoItemsRef& items, const CCompactText& entryId)
{
    return FindItem(items, entryId.ToString());
}

// A substring test, so the short entries cover longer classes: "IPM.APPO" catches
// "IPM.APPOINTMENT". The search is case-sensitive and the table is in capitals, so the caller has
// to upper-case the class first.
bool IsSkippedClass(const QString& upperClass)
{
    for (const char* skipped : kSkippedClasses)
    {
        if (upperClass.contains(QLatin1String(skipped)))
            return true;
    }
    return false;
}

// A folder name may not leave its store or name nothing.
bool IsSafeFolderName(const QString& name)
{
    // Only the whole names "." and ".." are refused; "a.b" or "..a" passes. A backslash needs no
    // test here, because the names come from a split at backslashes.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The components of a folder path that the walk visits: the texts before each backslash, counted
// only when the first backslash is not the first character; text after the last one is not walked.
QStringList PathComponents(const QString& path)
{
    // "Inbox\Work\" splits into "Inbox", "Work" and an empty text, and dropping the last leaves
    // two components. "Inbox\Work" without the final backslash gives only "Inbox", which is why
    // target paths are closed with one before they come here.
    const qsizetype first = path.indexOf(QLatin1Char('\\'));
    if (first <= 0)
        return {};
    QStringList parts = path.split(QLatin1Char('\\'));
    parts.removeLast();
    return parts;
}

// The components of a copy or move target (a missing final backslash supplied); empty when the
// target is empty or a component would leave the store.
QStringList SafeTargetComponents(const QString& targetPath)
{
    // "Archive" becomes "Archive\" and gives one component. An empty target becomes a lone
    // backslash at position 0, for which PathComponents gives nothing. One unsafe component
    // empties the whole list, so a caller sees either the complete path or none of it.
    const QStringList components =
        PathComponents(targetPath.endsWith(QLatin1Char('\\')) ? targetPath : targetPath + QLatin1Char('\\'));
    if (!std::all_of(components.cbegin(), components.cend(), IsSafeFolderName))
        return {};
    return components;
}

// The sub-folder of folders whose name is name, letter case ignored; an empty handle when none is.
CRdoFolderRef FindChildFolder(CRdoFoldersRef& folders, const QString& name)
{
    // The collection keeps the position between GetFirst and GetNext, so the loop has to stay on
    // this one object. When two names differ only in letter case, the one listed first is taken.
    const QString wanted = AsciiUpper(name);
    for (CRdoFolderRef sub = folders.GetFirst(); !sub.IsNull(); sub = folders.GetNext())
    {
        if (AsciiUpper(sub.GetName()) == wanted)
            return sub;
    }
    return CRdoFolderRef();
}

// The whole class name must match here, unlike the substring test of IsSkippedClass: a derived
// class such as "IPM.TASK.Own" gets the general icon 10, as ordinary mail folders do.
int FolderIcon(const QString& itemClass)
{
    const QString upper = AsciiUpper(itemClass);
    if (upper == QLatin1String("IPM.ACTIVITY"))
        return 4;
    if (upper == QLatin1String("IPM.STICKYNOTE"))
        return 5;
    if (upper == QLatin1String("IPM.CONTACT"))
        return 11;
    if (upper == QLatin1String("IPM.APPOINTMENT"))
        return 1;
    if (upper == QLatin1String("IPM.TASK"))
        return 8;
    return 10;
}
} // namespace

// The creation time stands for "now" in the period tests of the whole run, so a message does not
// drop out of the period because the run takes long.
COstrelOutlookFile::COstrelOutlookFile() : m_creationTime(COleDateTime::GetCurrentTime()) {}

// The reporter may be null and is tested before each use. A negative status row silences the
// status texts and the duplicate count, while result rows and percentages still reach the
// reporter.
COstrelOutlookFile::COstrelOutlookFile(IRunReporter* reporter, int statusRow)
    : m_reporter(reporter), m_statusRow(statusRow), m_creationTime(COleDateTime::GetCurrentTime())
{
}

// The order matters: the open folders and the store are saved while the session still stands, the
// handles into it are released, then it logs off, and its own handle goes after that. An exception
// must not leave a destructor, so the calls that may throw run through quietly.
COstrelOutlookFile::~COstrelOutlookFile()
{
    // Every step runs even when an earlier one fails: the session must be left logged off.
    const auto quietly = [](auto&& call)
    {
        try
        {
            call();
        }
        catch (const std::exception&)
        {
        }
    };
    quietly(
        [this]
        {
            if (!m_currentFolder.IsNull())
                m_currentFolder.Save();
        });
    quietly(
        [this]
        {
            if (!m_targetFolder.IsNull())
                m_targetFolder.Save();
        });
    quietly(
        [this]
        {
            if (!m_currentStore.IsNull())
                m_currentStore.Save();
        });
    m_collectedItems.ReleaseDispatch();
    m_currentFolder.ReleaseDispatch();
    m_targetFolder.ReleaseDispatch();
    m_currentStore.ReleaseDispatch();
    m_stores.ReleaseDispatch();
    quietly(
        [this]
        {
            // The session handle is empty when StartSession failed early or was not called, and a
            // logon may have failed after the object was made; there is nothing to log off in
            // either case.
            if (!m_session.IsNull() && m_session.IsLoggedOn())
                m_session.Logoff();
        });
    m_session.ReleaseDispatch();
    m_utils.ReleaseDispatch();
}

void COstrelOutlookFile::SetStopToken(std::stop_token stop)
{
    // The token is kept even when there is no session yet: StartSession calls this again after the
    // logon to pass it on. The parameter is a copy of its own, so passing m_stop itself is fine.
    // When the dispatch object is not a CRdoSession, only this object follows the token.
    m_stop = std::move(stop);
    if (const auto session = std::dynamic_pointer_cast<CRdoSession>(m_session.GetDispatch()))
        session->SetStopToken(m_stop);
}

// Both objects must be made and the logon must succeed; a failure of any step, thrown or returned,
// becomes false. What was made before the failure stays in the members, and the destructor
// releases it.
bool COstrelOutlookFile::StartSession()
{
    try
    {
        if (!m_session.CreateDispatch(QString::fromLatin1(PROGID_SESSION)))
            return false;
        if (!m_utils.CreateDispatch(QString::fromLatin1(PROGID_UTILS)))
            return false;
        if (m_session.IsNull())
            return false;
        m_session.Logon(QString(), 0, 0, 1, 0, 0);
        m_session.SetParentWindow(0);
        SetStopToken(m_stop);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// False means that the session refused the journal, with its text in reason. A caller that does
// not want the text may pass null.
bool COstrelOutlookFile::SetRunJournal(const QString& runId, QString* reason)
{
    try
    {
        m_session.SetRunJournal(runId);
        return true;
    }
    catch (const DispatchError& error)
    {
        if (reason)
            *reason = error.Text();
        return false;
    }
}

void COstrelOutlookFile::SetDateFilter(int dateMode, int period, const QStringList& endDates,
                                       const QStringList& startDates)
{
    // The end dates set the number of ranges: surplus start dates are ignored. The ranges are
    // appended to those already held, so a second call adds to the first one's. IsDateInRange
    // reads them only when dateMode is 0.
    m_dateMode = dateMode;
    m_period = period;
    for (qsizetype i = 0; i < endDates.size(); ++i)
    {
        // A missing start date reads as an invalid date, so the range accepts nothing.
        const QString start = i < startDates.size() ? startDates.at(i) : QString();
        m_fromDates.append(COleDateTime::Parse(start));
        m_toDates.append(COleDateTime::Parse(endDates.at(i)));
    }
}

void COstrelOutlookFile::SetAction(int action, const QString& targetPath, int subFolderOption)
{
    // The codes as ApplyAction reads them: 1 deletes for good, 2 sets the expiry time to now, 3
    // deletes to Deleted Items, 4 marks read and flagged, 5 copies and 6 moves to the target path.
    // The path is not checked here; CheckTargetPath and ApplyAction do that.
    m_action = action;
    m_targetPath = targetPath;
    m_subFolderOption = subFolderOption;
}

void COstrelOutlookFile::SetCriteria(int text, int subject, int senderEmail, int senderName,
                                     int receiverNames, int header, int sendDate, int attachment,
                                     int ignoreFormat)
{
    // Non-zero means ticked. The flags shape the fingerprints made in step 1 as well as the
    // comparisons of step 2, so they must not change between the two. The attachment flag has no
    // fingerprint word: it counts only when two items are compared.
    m_compareText = text;
    m_compareSubject = subject;
    m_compareSenderEmail = senderEmail;
    m_compareSenderName = senderName;
    m_compareReceiverNames = receiverNames;
    m_compareHeader = header;
    m_compareSendDate = sendDate;
    m_compareAttachment = attachment;
    m_ignoreFormat = ignoreFormat;
}

int COstrelOutlookFile::DaysBeforeNow(const COleDateTime& date) const
{
    // Zero covers an invalid date, the moment of creation itself and later dates, so a caller that
    // must tell these apart has to test first, as IsDateInRange does.
    if (!date.IsValid() || !m_creationTime.IsValid() || !(date < m_creationTime))
        return 0;
    // Half a second is added before the fraction is cut, to absorb rounding in the fractional day
    // numbers: a date 7 days less 0.3 seconds back is about 6.9999965 days, becomes 7.0000023 and
    // counts as 7, not 6.
    return int(std::trunc(m_creationTime.DaysSince(date) + 0.5 / 86400.0));
}

bool COstrelOutlookFile::TakesEveryDate() const
{
    // In this case IsDateInRange accepts even an invalid date, which lets MatchCandidate skip
    // reading an item's date altogether.
    return m_dateMode != 0 && m_period == 0;
}

bool COstrelOutlookFile::IsDateInRange(const COleDateTime& date) const
{
    // A non-zero mode uses the predefined period counted back from the creation time; mode 0 uses
    // the explicit ranges, of which one match is enough. Without a usable range, mode 0 accepts
    // nothing.
    if (m_dateMode != 0)
    {
        if (m_period == 0)
            return true;
        // This keeps the index inside kPeriodDays, whose entries run from 0 to 10; an unknown
        // period accepts nothing.
        if (m_period < 0 || m_period > 10)
            return false;
        // Today's mail counts: only dates after the run began, and invalid dates, are refused.
        if (!date.IsValid() || m_creationTime < date)
            return false;
        // Whole days are compared, so the last day counts in full: under period 1 (7 days) a
        // message 7 days and 23 hours old gives 7 and is accepted, one 8 days old is refused.
        return DaysBeforeNow(date) <= kPeriodDays[m_period];
    }
    for (qsizetype i = 0; i < m_fromDates.size() && i < m_toDates.size(); ++i)
    {
        const COleDateTime& from = m_fromDates.at(i);
        const COleDateTime& to = m_toDates.at(i);
        if (!from.IsValid() || !to.IsValid())
            continue;
        // The end date counts as a whole day: up to, not including, the midnight that follows it.
        const COleDateTime endOfDay = COleDateTime::FromDate(to.ToDateTime().date().addDays(1));
        // With a range from 1 to 3 March, a message of 3 March 23:59:59 is accepted and one of 4
        // March 00:00 is not. This holds even when the end date carries a time of day, because
        // only its date is used.
        if (from <= date && date < endOfDay)
            return true;
    }
    return false;
}

QString COstrelOutlookFile::NormalizeBody(const QString& body) const
{
    return NormalizeBodyText(body, m_ignoreFormat != 0);
}

QString COstrelOutlookFile::NormalizeBodyText(const QString& body, bool ignoreFormat)
{
    // With formatting kept, the text is compared as it stands, letter case included. Case is
    // ignored only together with white space: "Hello,\r\n World" then becomes "hello,world".
    if (!ignoreFormat)
        return body;
    QString result;
    result.reserve(body.size());
    for (QChar c : body)
    {
        // Only these five characters are dropped: space, no-break space, tab, carriage return and
        // line feed. Other Unicode spaces stay and make two texts differ.
        const char16_t u = c.unicode();
        if (u == u' ' || u == 0x00A0 || u == u'\t' || u == u'\r' || u == u'\n')
            continue;
        result.append(c);
    }
    return AsciiLower(result);
}

QString COstrelOutlookFile::GetNamedProperty(const CRdoMailRef& item, const QString& propertyName)
{
    // Apostrophes come back doubled ("O'Brien" as "O''Brien"), the form in which CItemRecordReader
    // also keeps message ids and headers, so values from both sources can be compared. An absent
    // property and one of another type both give an empty text, so a caller that takes equality as
    // proof must test for empty first.
    const Variant value = item.GetFields(propertyName);
    switch (value.GetType())
    {
    case Variant::VT_BSTR:
    {
        QString text = value.ToText();
        text.replace(QLatin1Char('\''), QStringLiteral("''"));
        return text;
    }
    case Variant::VT_DATE:
        return value.ToDate().FormatDate();
    default:
        return {};
    }
}

quint32 COstrelOutlookFile::HashText(const QString& text)
{
    // Zero is the value of an empty text. Of each full group of four characters the first goes
    // into the low half and the second into the high half; the other two, and up to three
    // characters at the end, do not count. "ABCD" gives 0xEF^0x41 = 0xAE and 0xCD^0x42 = 0x8F, so
    // 0x008F00AE; "abc" has no full group and gives 0x00CD00EF. Different texts can share a value,
    // so equal hashes only pick pairs for CompareItems. Cached records hold these values.
    if (text.isEmpty())
        return 0;
    quint16 low = 0x00EF;
    quint16 high = 0x00CD;
    const qsizetype groups = text.size() / 4;
    for (qsizetype j = 0; j < groups; ++j)
    {
        low ^= text.at(4 * j).unicode();
        high ^= text.at(4 * j + 1).unicode();
    }
    return quint32(high) * 65536u + low;
}

void COstrelOutlookFile::ComputeItemChecksum(const CRdoMailRef& item, ST_CHECKSUM& checksum) const
{
    // FromItem reads from the item only what the mask asks for besides the fields that each record
    // holds, so an unticked header or body costs nothing here.
    checksum = ChecksumOf(CItemRecordReader::FromItem(item, WordMask()).Words);
}

quint32 COstrelOutlookFile::WordMask() const
{
    // The mask always includes the subject, the sender's address and the day, ticked or not.
    // ChecksumOf leaves unticked words out again, so a record may hold more than the fingerprint
    // uses.
    return CItemRecordReader::WordMaskFor(m_compareSenderName, m_compareReceiverNames, m_compareHeader,
                                          m_compareText, m_ignoreFormat);
}

ST_CHECKSUM COstrelOutlookFile::ChecksumOf(const quint32* words) const
{
    // Only ticked words are copied. A remembered record can have been read under a wider mask;
    // picking by the flags gives it the same fingerprint as one read just now.
    ST_CHECKSUM checksum;
    quint32* w = checksum.Words;
    if (m_compareSubject)
        w[0] = words[ST_ITEM_RECORD::WORD_SUBJECT];
    if (m_compareSenderEmail)
        w[1] = words[ST_ITEM_RECORD::WORD_SENDER_EMAIL];
    if (m_compareSenderName)
        w[2] = words[ST_ITEM_RECORD::WORD_SENDER_NAME];
    if (m_compareReceiverNames)
        w[3] = words[ST_ITEM_RECORD::WORD_RECEIVER_NAMES];
    if (m_compareHeader)
        w[4] = words[ST_ITEM_RECORD::WORD_HEADER];
    if (m_compareSendDate)
        w[5] = words[ST_ITEM_RECORD::WORD_SEND_DATE];
    if (m_compareText)
        w[6] = words[m_ignoreFormat ? ST_ITEM_RECORD::WORD_BODY_UNFORMATTED : ST_ITEM_RECORD::WORD_BODY];
    // The last word folds the seven others into one: with 5 and 3 set and the rest zero it is 6.
    // Equal fingerprints have equal last words, but different ones can meet there too, so the
    // whole checksum is still compared for candidates that share it.
    w[7] = w[0] ^ w[1] ^ w[2] ^ w[3] ^ w[4] ^ w[5] ^ w[6];
    return checksum;
}

QString COstrelOutlookFile::BodyDigestOf(const CRdoMailRef& item, const CCompactText& itemId)
{
    QString digest;
    // The digest prepared on another core is used when there is one for this id; otherwise the
    // item computes it now. The two sides of one comparison can come by different ways, so both
    // must hash the body under the same ignore-format setting. Without an id the helper is not
    // asked.
    if (m_digestAhead && !itemId.IsEmpty() && m_digestAhead->Take(itemId.ToString(), &digest))
        return digest;
    return item.GetBodyDigest(m_ignoreFormat != 0);
}

bool COstrelOutlookFile::CompareItems(const CRdoMailRef& a, const CRdoMailRef& b, const CCompactText& idA,
                                      const CCompactText& idB)
{
    // The tests go from cheap to dear and stop at the first difference: single fields, then the
    // header, then the body digest, and the attachments last, as they have to be saved to disk.
    // With no criterion ticked, two items agree.
    if (m_compareSubject && AsciiLower(a.GetSubject()) != AsciiLower(b.GetSubject()))
        return false;
    if (m_compareSenderEmail &&
        AsciiLower(a.GetSenderEmailAddress()) != AsciiLower(b.GetSenderEmailAddress()))
        return false;
    if (m_compareSenderName && AsciiLower(a.GetSenderName()) != AsciiLower(b.GetSenderName()))
        return false;
    if (m_compareReceiverNames && AsciiLower(a.GetDisplayTo()) != AsciiLower(b.GetDisplayTo()))
        return false;
    if (m_compareHeader)
    {
        // The header is compared exactly, letter case included, unlike the names and addresses
        // above. Two items that both lack it agree.
        const QString name = PropTagName(PROPTAG_TRANSPORT_HEADERS);
        if (GetNamedProperty(a, name) != GetNamedProperty(b, name))
            return false;
    }
    // The full time is compared, while the fingerprint holds only the day: mails of 09:00 and
    // 17:00 on one day share that word and are told apart here.
    if (m_compareSendDate && a.GetReceivedTime() != b.GetReceivedTime())
        return false;
    // Bodies are compared by a hash of their compared text: a large body is never held twice.
    if (m_compareText && BodyDigestOf(a, idA) != BodyDigestOf(b, idB))
        return false;
    if (m_compareAttachment && !CompareAttachments(a, b))
        return false;
    return true;
}

bool COstrelOutlookFile::CompareAttachments(const CRdoMailRef& a, const CRdoMailRef& b)
{
    const CRdoAttachmentsRef attachmentsA = a.GetAttachments();
    const CRdoAttachmentsRef attachmentsB = b.GetAttachments();
    // When either item offers no attachment collection there is nothing to compare, and this
    // criterion does not stand against a duplicate.
    if (attachmentsA.IsNull() || attachmentsB.IsNull())
        return true;
    const int count = attachmentsA.GetCount();
    if (count != attachmentsB.GetCount())
        return false;
    // Attachments are paired by position, counted from 1: the same files in another order do not
    // agree. Two items without attachments agree without the loop running.
    for (int i = 1; i <= count; ++i)
    {
        const CRdoAttachmentRef first = attachmentsA.Item(i);
        const CRdoAttachmentRef second = attachmentsB.Item(i);
        // Name, size and method are compared first, so that files are written only for a pair that
        // could still be equal.
        if (first.GetFileName() != second.GetFileName() || first.GetSize() != second.GetSize() ||
            first.GetAttachMethod() != second.GetAttachMethod())
            return false;
        // Without a folder the comparison throws instead of giving an answer. MatchCandidate and
        // CompareAcrossFolders catch it and do not treat the pair as duplicates.
        const QString folder = ScratchFolder();
        if (folder.isEmpty())
            throw DispatchError(QStringLiteral("No private folder for comparing attachments could be made."));
        const QString pathA = folder + QStringLiteral("ppww.dd");
        const QString pathB = folder + QStringLiteral("ppww1.dd");
        // The two names are used again for each pair of attachments, so the files of the pair
        // before are removed first. If a save then wrote nothing, CompareFiles could not open the
        // file and would report a difference rather than judge old content.
        QFile::remove(pathA);
        QFile::remove(pathB);
        first.SaveAsFile(pathA);
        second.SaveAsFile(pathB);
        if (!CompareFiles(pathA, pathB))
            return false;
    }
    return true;
}

QString COstrelOutlookFile::ScratchFolder()
{
    // The folder is made at the first comparison that needs it and kept for the later ones.
    if (!m_scratch)
    {
        // A folder of our own (mode 0700), removed with the engine: attachments never lie at fixed
        // names in the shared temporary directory.
        m_scratch = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quorvel-XXXXXX"));
        if (!m_scratch->isValid())
        {
            // An unusable object is dropped again, so that the next call tries afresh instead of
            // handing out a path that does not exist.
            m_scratch.reset();
            return {};
        }
    }
    // The final slash is part of the result because the caller appends the file names directly.
    return m_scratch->path() + QLatin1Char('/');
}

bool COstrelOutlookFile::CompareFiles(const QString& pathA, const QString& pathB)
{
    QFile a(pathA);
    QFile b(pathB);
    // A file that cannot be opened or read in full counts as different, so a failure here never
    // makes two attachments equal.
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly))
        return false;
    const qint64 length = a.size();
    if (length != b.size())
        return false;
    constexpr qint64 kBlock = 65536;
    QByteArray bufferA(kBlock, Qt::Uninitialized);
    QByteArray bufferB(kBlock, Qt::Uninitialized);
    for (qint64 offset = 0; offset < length; offset += kBlock)
    {
        // The last block is shorter: a file of 70000 bytes is read as 65536 and then 4464. Two
        // empty files skip the loop and are equal.
        const qint64 want = std::min(kBlock, length - offset);
        if (!a.seek(offset) || !b.seek(offset))
            return false;
        if (a.read(bufferA.data(), want) != want || b.read(bufferB.data(), want) != want)
            return false;
        if (memcmp(bufferA.constData(), bufferB.constData(), size_t(want)) != 0)
            return false;
    }
    return true;
}

bool COstrelOutlookFile::OpenStore(const QString& storeName, QString& storeId)
{
    if (!storeId.isEmpty())
    {
        m_currentStore = m_session.GetStoreFromId(storeId, OPEN_BEST_ACCESS);
        if (!m_currentStore.IsNull())
            return true;
    }
    if (!m_stores.IsNull())
        return true;
    if (storeName.isEmpty())
        return false;
    m_stores = m_session.GetStores();
    if (m_stores.IsNull())
        return false;
    // The collection counts from 1, and the first store of that name is taken.
    const int count = m_stores.GetCount();
    for (int i = 1; i <= count; ++i)
    {
        m_currentStore = m_stores.Item(i);
        if (m_currentStore.GetName() == storeName)
        {
            // The id found by name is handed back through storeId, so that the next call can open
            // the store directly by it.
            storeId = m_currentStore.GetStoreId();
            return true;
        }
    }
    return false;
}

bool COstrelOutlookFile::OpenFolder(const QString& path, CRdoFolderRef& folder, const QString&,
                                    QString& entryId, bool createMissing)
{
    // The id is tried before the path because it opens the folder without a walk.
    if (!entryId.isEmpty())
    {
        try
        {
            folder = m_currentStore.GetFolderFromId(entryId, OPEN_BEST_ACCESS);
        }
        catch (const DispatchError& error)
        {
            qCWarning(lcEngine).noquote() << "folder (OpenFolder):" << error.Text();
            // An id that no longer opens leads to the path.
            folder.ReleaseDispatch();
        }
        if (!folder.IsNull())
            return true;
    }
    if (path.isEmpty())
        return false;

    // The walk goes down from the root one component at a time, and m_currentFolder follows it, so
    // after a success that member is the opened folder as well. Text after the last backslash is
    // not walked, so a path has to end with one, as ResolveTargetFolder sees to.
    const CRdoFolderRef root = m_currentStore.GetRootFolder();
    CRdoFoldersRef folders = root.GetFolders();
    for (const QString& component : PathComponents(path))
    {
        CRdoFolderRef found = FindChildFolder(folders, component);
        if (found.IsNull())
        {
            if (!createMissing)
            {
                // Both results are cleared together, so that a caller cannot go on with a handle
                // or an id of an earlier folder. m_currentFolder still stands at the last
                // component that was found.
                folder.ReleaseDispatch();
                entryId.clear();
                return false;
            }
            // With createMissing set, a missing level is made as a mail folder, and the walk goes
            // on inside it, so several missing levels are made in one call.
            found = folders.Add(component, QString::fromLatin1(FOLDER_CLASS_NOTE));
        }
        m_currentFolder = found;
        folders = found.GetFolders();
    }
    folder = m_currentFolder;
    entryId = folder.IsNull() ? QString() : folder.GetEntryId();
    return true;
}

bool COstrelOutlookFile::LoadFolderTree(IFolderTreeSink& sink, ST_FOLDER_TREE& tree)
{
    // False is returned only when the stores themselves cannot be listed. Failures further down
    // leave out a store or a folder and still give true, so a true result does not mean that the
    // tree is complete.
    CRdoStoresRef stores;
    int storeCount = 0;
    try
    {
        stores = m_session.GetStores();
        if (stores.IsNull())
            return false;
        storeCount = stores.GetCount();
    }
    catch (const DispatchError& error)
    {
        qCWarning(lcEngine).noquote() << "folder (LoadFolderTree):" << error.Text();
        return false;
    }

    for (int i = 1; i <= storeCount; ++i)
    {
        try
        {
            m_currentStore = stores.Item(i);
            const QString storeName = m_currentStore.GetName();
            const int storeItem = sink.InsertStore(storeName);
            sink.SetChecked(storeItem, true);
            tree.StoreNames.append(storeName);

            const CRdoFolderRef root = m_currentStore.GetRootFolder();
            // This stays empty when the store has no Deleted Items folder or refuses to name it;
            // its folders are then all checked.
            QString deletedPath;
            try
            {
                const CRdoFolderRef deleted = m_currentStore.GetDefaultFolder(DEFAULT_FOLDER_DELETED_ITEMS);
                if (!deleted.IsNull())
                    deletedPath = deleted.GetFullPath();
            }
            catch (const DispatchError& error)
            {
                qCWarning(lcEngine).noquote() << "folder (LoadFolderTree):" << error.Text();
            }

            // Folders are visited level by level. The queue holds entry ids with their tree items,
            // not open folders, so a large store does not keep a handle for each waiting folder.
            std::queue<std::pair<QString, int>> pending;
            const auto visit = [&](const CRdoFolderRef& parent, int parentItem)
            {
                const CRdoFoldersRef subs = parent.GetFolders();
                if (subs.IsNull() || subs.GetCount() == 0)
                    return;
                for (CRdoFolderRef sub = subs.GetFirst(); !sub.IsNull(); sub = subs.GetNext())
                {
                    try
                    {
                        const QString fullPath = sub.GetFullPath();
                        const QString name = sub.GetName();
                        const QString itemClass = sub.GetDefaultItemClass();
                        // Every value is read before anything is added, so that a failing read
                        // adds no folder to the tree.
                        const QString entryId = sub.GetEntryId();
                        const QString storeId = sub.GetStoreId();
                        sink.ShowStatus(fullPath);
                        const int icon = FolderIcon(itemClass);
                        const int item = sink.InsertFolder(parentItem, name, icon);
                        // This entry ties the sink's item number to the ids by which the folder
                        // can be opened later.
                        tree.Folders.append({storeId, entryId, item, storeName});
                        // The final backslash on both sides makes the prefix end at a whole name:
                        // "\\Store\Deleted Items 2" is not taken for a part of "\\Store\Deleted
                        // Items", while that folder itself and those below it are, and start
                        // unchecked.
                        const bool inDeleted =
                            !deletedPath.isEmpty() &&
                            (fullPath + QLatin1Char('\\')).startsWith(deletedPath + QLatin1Char('\\'));
                        sink.SetChecked(item, !inDeleted);
                        const CRdoFoldersRef children = sub.GetFolders();
                        // Only a folder with sub-folders is queued, so a leaf is not opened a
                        // second time.
                        if (!children.IsNull() && children.GetCount() != 0)
                            pending.emplace(entryId, item);
                    }
                    catch (const DispatchError& error)
                    {
                        qCWarning(lcEngine).noquote() << "folder (LoadFolderTree):" << error.Text();
                        // One unreadable folder is left out; its siblings are still listed.
                    }
                }
            };
            visit(root, storeItem);
            while (!pending.empty())
            {
                const auto [entryId, item] = pending.front();
                pending.pop();
                try
                {
                    const CRdoFolderRef folder = m_currentStore.GetFolderFromId(entryId, OPEN_BEST_ACCESS);
                    if (!folder.IsNull())
                        visit(folder, item);
                }
                catch (const DispatchError& error)
                {
                    qCWarning(lcEngine).noquote() << "folder (LoadFolderTree):" << error.Text();
                    // A folder that no longer opens is skipped with its subtree.
                }
            }
        }
        catch (const DispatchError& error)
        {
            qCWarning(lcEngine).noquote() << "folder (LoadFolderTree):" << error.Text();
            // A store that fails is skipped; the others are still listed.
        }
    }
    return true;
}

void COstrelOutlookFile::ShowStatus(const QString& text)
{
    if (m_reporter && m_statusRow >= 0)
        m_reporter->SetProgressStatus(m_statusRow, text, RUN_COLOUR_BLUE);
}

void COstrelOutlookFile::SetProgress(int percent)
{
    if (m_reporter)
        m_reporter->SetProgressPercent(percent);
}

bool COstrelOutlookFile::PollStop()
{
    // Step 1 asks here between items, on the thread that runs the search; the reader's workers
    // watch m_stop themselves.
    return IsStopFlagSet();
}

void COstrelOutlookFile::CollectFolderItems(const CRdoFolderRef& folder, ST_LIST_SATORE& list)
{
    ShowStatus(QStringLiteral("Comparing folder items..."));
    if (folder.IsNull())
        return;
    try
    {
        CRdoItemsRef items = folder.GetItems();
        // The id tells ProcessDuplicates whether the collection kept from step 1 belongs to the
        // folder it is given.
        m_collectedFolderId = folder.GetEntryId();
        // Zero reading threads asks for the walk one item at a time. CollectWithReader gives false
        // before it adds anything to the list, so the walk below starts from the same state as
        // without it.
        if (m_readThreads != 0 && CollectWithReader(items, list))
        {
            m_collectedItems = items;
            return;
        }
        const int before = items.GetCount();
        items.Sort(PropTagName(PROPTAG_SUBJECT), false);
        // A collection that had items and is empty after sorting has not taken the subject as a
        // sort key: it is fetched anew and sorted by the normalized subject. The order is needed,
        // as step 2 stops scanning where the subject changes.
        if (before != 0 && items.GetCount() == 0)
        {
            items = folder.GetItems();
            items.Sort(PropTagName(PROPTAG_NORMALIZED_SUBJECT), false);
        }
        // The count is taken again, because sorting may have replaced the collection.
        const int n = items.GetCount();
        m_collectedItems = items;
        const quint32 mask = WordMask();
        for (int i = 1; i <= n; ++i)
        {
            if (PollStop())
                break;
            // The product is made in 64 bits: with 32 it would overflow beyond about 21 million
            // items.
            SetProgress(int(qint64(i) * 100 / n));
            ShowStatus(QStringLiteral("Processing Step 1 of 3 (%1 of %2)").arg(i).arg(n));
            try
            {
                const CRdoMailRef item = items.Item(i);
                AddCandidate(item.GetEntryId(),
                             CItemRecordReader::Slim(CItemRecordReader::FromItem(item, mask)), list);
            }
            catch (const DispatchError& error)
            {
                qCWarning(lcEngine).noquote() << "item (CollectFolderItems):" << error.Text();
                // An item that cannot be read is no candidate; the others still are.
            }
        }
    }
    catch (const DispatchError& error)
    {
        qCWarning(lcEngine).noquote() << "item (CollectFolderItems):" << error.Text();
        // The folder's items could not be listed or ordered: it was not searched.
        if (!IsStopFlagSet())
            m_tally.SearchFailure = error.Text();
    }
}

bool COstrelOutlookFile::IsSkippedMessageClass(const QString& messageClass)
{
    // This serves classes held as UTF-16, IsSkippedUpperClass those of remembered records in
    // UTF-8. Both read kSkippedClasses and must give the same answer, or an item would be a
    // candidate in one run and not in the next.
    return IsSkippedClass(AsciiUpper(messageClass));
}

bool COstrelOutlookFile::IsSkippedUpperClass(QByteArrayView upperUtf8)
{
    // The skipped names are ASCII, and UTF-8 puts no ASCII byte inside another character.
    for (const char* skipped : kSkippedClasses)
    {
        if (upperUtf8.contains(QByteArrayView(skipped)))
            return true;
    }
    return false;
}

void COstrelOutlookFile::AddCandidate(const QString& entryId, const ST_ITEM_SLIM& item,
                                      ST_LIST_SATORE& list) const
{
    // CollectWithReader applies the same two filters and fills the same fields on its own rows; a
    // change here has to be made there too, or the two ways of step 1 would find different
    // candidates.
    if (!IsDateInRange(item.Received))
        return;
    if (item.SkippedClass)
        return;
    // The subject as the subject property gives it: apostrophes doubled.
    list.Candidates.append(ST_CANDIDATE{CCompactText(entryId), item.LowerSubject.WithApostrophesDoubled(),
                                        item.LowerSenderEmail, ChecksumOf(item.Words), item.MessageIdKey});
}

bool COstrelOutlookFile::CollectWithReader(const CRdoItemsRef& items, ST_LIST_SATORE& list)
{
    // False means only that this collection has no reader behind it. A stop or an unreachable
    // store gives true with no rows added, so that the caller does not begin the slow walk after
    // it.
    const auto reader =
        std::dynamic_pointer_cast<CRdoItemSource>(items.GetProperty(DISPID_ITEMS_SOURCE).ToDispatch());
    if (!reader)
        return false;
    const CMessageSource& source = reader->Source();
    const qsizetype n = source.Count();
    const quint32 mask = WordMask();
    const std::shared_ptr<CFingerprintCache> cache = CFingerprintCache::Shared();
    // A folder searched again sees what the last search of it wrote.
    if (m_cacheWriter.joinable())
        m_cacheWriter.join();

    // One row per listed message, in the listing's order: each record goes straight into the
    // candidate it becomes, and the rows are then put in the subject order where they stand, so that
    // a folder's items are held once. A row's date and state wait beside it for the filters.
    enum ERow : char
    {
        // The state array is also the reader's list of records it already has: it reads the
        // messages whose entry is 0 and sets 1 for those it parsed. ROW_NONE must therefore stay 0
        // and ROW_READ must stay 1.
        ROW_NONE = 0, // no record yet
        ROW_READ,     // a record, not yet filtered
    };
    // The rows have their full size from the start, and the workers write through a plain pointer
    // taken once. The list must not be resized or copied before the readers are done, or that
    // pointer would no longer lead to these rows.
    QList<ST_CANDIDATE> rows(n);
    std::vector<COleDateTime> received(static_cast<size_t>(n));
    std::vector<char> state(static_cast<size_t>(n), ROW_NONE);
    std::vector<char> skipped(static_cast<size_t>(n), 0);
    // Most mail of a folder comes from few senders: each address is kept once.
    QSet<CCompactText> senders;
    std::mutex sendersMutex;
    ST_CANDIDATE* const rowData = rows.data(); // workers write their own rows only
    // This runs for remembered records and late fallbacks on the calling thread, and for parsed
    // messages on the workers. Each call touches only the entries of its own index, so the set of
    // senders is the one thing that needs the lock.
    const auto take = [&](qsizetype i, ST_ITEM_SLIM& slim)
    {
        ST_CANDIDATE& row = rowData[i];
        // The collection's id text: one copy of each id serves the listing and the candidates.
        row.EntryId = reader->ItemId(i);
        // The subject as the subject property gives it: apostrophes doubled.
        row.Subject = slim.LowerSubject.WithApostrophesDoubled();
        // The lower-cased subject has been taken over into the row, so its text is given up at
        // once instead of living on beside it.
        slim.LowerSubject = CCompactText();
        row.Checksum = ChecksumOf(slim.Words);
        row.MessageIdKey = slim.MessageIdKey;
        {
            std::lock_guard<std::mutex> lock(sendersMutex);
            const auto known = senders.constFind(slim.LowerSenderEmail);
            if (known != senders.constEnd())
                row.SenderEmail = *known;
            else
                row.SenderEmail = *senders.insert(slim.LowerSenderEmail);
        }
        received[size_t(i)] = slim.Received;
        // The date and the skipped flag are only noted here; the filters run after sorting,
        // because the row positions have to match the listing until then.
        skipped[size_t(i)] = slim.SkippedClass;
        state[size_t(i)] = ROW_READ;
    };

    // Remembered records are taken as they come out of the cache; ids no longer listed are forgotten.
    QStringList gone;
    {
        // Rows are found by their ids' bytes as they come out of the cache, without a text made of them.
        const auto idOf = [&reader](quint32 i) { return reader->ItemId(i).Bytes(); };
        CPositionTable listed;
        listed.Build(quint32(n), idOf);
        cache->Visit(
            source.StoreId(), source.FolderId(),
            [&](QByteArrayView idUtf8, const ST_CACHED_RECORD& row)
            {
                // An id is kept as its text keeps it: ASCII as it is, any other as the text
                // its UTF-8 reads as.
                CCompactText text;
                QByteArrayView key = idUtf8;
                if (std::any_of(idUtf8.begin(), idUtf8.end(), [](char c) { return uchar(c) >= 0x80; }))
                {
                    text = CCompactText::FromUtf8(idUtf8);
                    key = text.Bytes();
                }
                // The table finds the listing position of a remembered id without a search through
                // all rows. An id it does not know belongs to a message that has left the folder.
                const quint32 position = listed.Find(key, idOf);
                if (position == CPositionTable::kNone)
                {
                    gone.append(QString::fromUtf8(idUtf8));
                    return;
                }
                const ST_SOURCE_MESSAGE& message = source.At(position);
                ST_ITEM_SLIM slim;
                // A remembered record serves only when size, time and inode are those of the
                // listing, its bytes can be decoded, and it holds every word asked for: words 0111
                // cover a request for 0101 but not one for 1001. Otherwise the row stays at
                // ROW_NONE and the message is read again.
                if (message.Present && row.Size == message.Size && row.TimeNs == message.TimeNs &&
                    row.Inode == message.Inode && CItemRecordReader::DecodeSlim(row.Record, &slim) &&
                    (slim.WordMask & mask) == mask)
                    take(position, slim);
            });
    }

    // A negative setting means as many threads as the machine offers. hardware_concurrency may
    // answer 0 when it does not know, hence the lower limit of 1.
    const int threads =
        m_readThreads > 0 ? m_readThreads : int(std::max(1u, std::thread::hardware_concurrency()));
    const auto progress = [this, n](qsizetype done)
    {
        // The reader reports its last count even for an empty folder; without this test the
        // percentage would divide by zero.
        if (n == 0)
            return;
        SetProgress(int(qint64(done) * 100 / n));
        ShowStatus(QStringLiteral("Processing Step 1 of 3 (%1 of %2)").arg(done).arg(n));
    };
    // What is read is remembered as it comes, even when the run stops, so that a folder's fresh
    // records are never all held at once.
    qsizetype remembered = 0;
    // The reader calls this on its workers, but one call at a time, and has ended them before Read
    // returns; so the plain counter needs no lock.
    const auto saveFresh = [&](CItemRecordReader::FreshBatch& batch)
    {
        QList<QPair<QString, ST_CACHED_RECORD>> rows;
        rows.reserve(qsizetype(batch.size()));
        for (auto& [i, bytes] : batch)
        {
            // The stamp stored with a record is the one from the listing, the same that a later
            // search compares with its own listing.
            const ST_SOURCE_MESSAGE& message = source.At(i);
            rows.append({message.Listed.Id,
                         ST_CACHED_RECORD{message.Size, message.TimeNs, message.Inode, std::move(bytes)}});
        }
        cache->Save(source.StoreId(), source.FolderId(), rows, {});
        remembered += rows.size();
    };
    const CItemRecordReader::ST_RESULT read =
        CItemRecordReader::Read(source, state, mask, threads, m_stop, progress, take, saveFresh);
    // The pages held for writing step 1's records are not needed for the rest of the folder, which
    // holds the most memory.
    cache->ReleaseMemory();
    qCDebug(lcEngine).noquote() << QStringLiteral("step 1: %1 items listed, %2 read, %3 forgotten")
                                       .arg(n)
                                       .arg(remembered)
                                       .arg(gone.size());

    // Ids no longer listed are forgotten beside the comparisons, which need nothing of the cache.
    const auto remember = [&]()
    {
        // The thread gets copies of the ids and a share of the cache, so it does not depend on the
        // source after this function returns. The list of forgotten ids is moved into it, so each
        // way out of this function calls remember once, after the log line has read the list's
        // size.
        m_cacheWriter =
            std::jthread([cache, storeId = source.StoreId(), folderId = source.FolderId(),
                          gone = std::move(gone)]() { cache->Save(storeId, folderId, {}, gone); });
    };
    // A stopped step adds no candidates at all: a part of the folder could make another copy the
    // kept one. The forgotten ids are still removed from the cache.
    if (read.Stopped || PollStop())
    {
        remember();
        return true;
    }
    // A store that cannot be reached any more answers no item: the folder is not searched at all, as
    // a part of it would keep another copy than the whole does.
    const QString failure = source.Failure();
    if (!failure.isEmpty())
    {
        qCWarning(lcEngine).noquote() << "folder (CollectFolderItems):" << failure;
        m_tally.SearchFailure = failure;
        remember();
        return true;
    }

    // A message the readers could not take (renamed or replaced since the listing, unreadable) is
    // read through the component, as the walk one item at a time would read it.
    for (qsizetype i = 0; i < n; ++i)
    {
        if (state[size_t(i)] != ROW_NONE)
            continue;
        try
        {
            const CRdoMailRef item = FindItem(items, source.At(i).Listed.Id);
            if (!item.IsNull())
            {
                // Slim and take are the same steps that parsed messages go through, so a row
                // filled here cannot be told from the others. If the item is not found or throws,
                // the row stays at ROW_NONE and is dropped by the filter below.
                ST_ITEM_SLIM slim = CItemRecordReader::Slim(CItemRecordReader::FromItem(item, mask));
                take(i, slim);
            }
        }
        catch (const DispatchError& error)
        {
            qCWarning(lcEngine).noquote() << "item (CollectFolderItems):" << error.Text();
        }
    }

    // Apostrophes doubled keep the order of the subjects: the rows' subjects are the order's keys.
    // An item without a record is no candidate; where it sorts does not matter.
    // Most subjects differ in their first bytes: those are compared as numbers, side by side.
    std::vector<quint64> prefixes(static_cast<size_t>(n));
    std::vector<char> prefixed(static_cast<size_t>(n));
    // Each row notes whether it could give such a number; the comparison relies on a number only
    // if both rows have one.
    for (qsizetype i = 0; i < n; ++i)
        prefixed[size_t(i)] = rows.at(i).Subject.OrderPrefix(&prefixes[size_t(i)]);
    std::vector<size_t> order = reader->SubjectOrder(
        [&](size_t a, size_t b)
        {
            // The numbers decide only when both exist and differ. Equal ones, as for two subjects
            // with the same beginning, lead to the full comparison below.
            if (prefixes[a] != prefixes[b] && prefixed[a] && prefixed[b])
                return prefixes[a] < prefixes[b] ? -1 : 1;
            return rows.at(qsizetype(a)).Subject.Compare(rows.at(qsizetype(b)).Subject);
        });
    prefixes = {};
    prefixed = {};
    // Row k takes the row at order[k], following each cycle of the order once.
    {
        std::vector<bool> placed(static_cast<size_t>(n), false);
        for (size_t start = 0; start < size_t(n); ++start)
        {
            if (placed[start])
                continue;
            // Each cycle starts by lifting out one row and ends by putting it into the last gap.
            // With rows A, B, C and order 2, 0, 1: A is lifted, C goes to 0, B goes to 2, and A
            // goes to 1, giving C, A, B. The order must name each position exactly once, or a
            // cycle would not close.
            ST_CANDIDATE first = std::move(rows[qsizetype(start)]);
            const COleDateTime firstReceived = received[start];
            const char firstState = state[start];
            const char firstSkipped = skipped[start];
            size_t to = start;
            for (;;)
            {
                placed[to] = true;
                const size_t from = order[to];
                if (from == start)
                {
                    rows[qsizetype(to)] = std::move(first);
                    received[to] = firstReceived;
                    state[to] = firstState;
                    skipped[to] = firstSkipped;
                    break;
                }
                rows[qsizetype(to)] = std::move(rows[qsizetype(from)]);
                // Date, state and skipped flag lie in arrays of their own and must make the same
                // move as the row, or the filter below would judge a row by another message's
                // values.
                received[to] = received[from];
                state[to] = state[from];
                skipped[to] = skipped[from];
                to = from;
            }
        }
    }
    order = {};
    // The rows that pass are moved up over those that do not. The write position is never ahead of
    // the read position, so no row is overwritten before it has been judged.
    qsizetype kept = 0;
    for (qsizetype k = 0; k < n; ++k)
    {
        // After a stop, only the rows judged so far are kept; the cut below removes the rest.
        if (PollStop())
            break;
        SetProgress(int(qint64(k + 1) * 100 / n));
        ShowStatus(QStringLiteral("Processing Step 1 of 3 (%1 of %2)").arg(k + 1).arg(n));
        if (state[size_t(k)] == ROW_NONE || !IsDateInRange(received[size_t(k)]) || skipped[size_t(k)])
            continue;
        if (kept != k)
            rows[kept] = std::move(rows[k]);
        ++kept;
    }
    rows.resize(kept);
    received = {};
    state = {};
    skipped = {};
    // The list may already hold candidates from before; only an empty one can take over the rows
    // without copying them.
    if (list.Candidates.isEmpty())
        list.Candidates = std::move(rows);
    else
        list.Candidates.append(rows);
    remember();
    return true;
}

void COstrelOutlookFile::ReportDuplicate(const CRdoMailRef& item, const QString& location, int countShown,
                                         const QString& leftReason, const ST_ITEM_PLACE& place,
                                         const ST_ITEM_PLACE& keptPlace)
{
    // This is called for each duplicate found, also in a dry run and for copies the content guard
    // holds back, for which leftReason is not empty. It changes nothing in the item. The callers
    // pass the count including this duplicate, as they add it to their own count only afterwards.
    ST_RESULT_ROW row;
    row.Item = place;
    row.KeptCopy = keptPlace;
    row.LeftUnchanged = leftReason;
    row.Created = item.GetCreationTime();
    row.Subject = item.GetSubject();
    row.Recipients = item.GetDisplayTo();
    row.Sender = item.GetSenderName();
    row.Size = item.GetSize();
    row.IconIndex = item.GetUnread() ? 0 : 1;
    row.Received = item.GetReceivedTime();
    row.Location = location;
    row.HasAttachments = false;
    if (m_reporter)
    {
        m_reporter->AddResultRow(row);
        if (m_statusRow >= 0)
            m_reporter->SetProgressCount(m_statusRow, countShown, RUN_COLOUR_GREEN);
    }
}

bool COstrelOutlookFile::OneStoredMessage(const CRdoMailRef& a, const CRdoMailRef& b)
{
    const QString name = QString::fromLatin1(PROPNAME_STORED_MESSAGE);
    const QString keyA = a.GetFields(name).ToText();
    // An item without such a key is not taken for the same stored message as another one without
    // it: two empty keys prove nothing.
    return !keyA.isEmpty() && keyA == b.GetFields(name).ToText();
}

CCompactText COstrelOutlookFile::MatchCandidate(const QString& folderPath, int current, int candidate,
                                                const CRdoItemsRef& items, ST_LIST_SATORE& list,
                                                CRdoMailRef& currentOpened)
{
    // The candidate's subject is returned on every way out, also when nothing matched or a read
    // failed, because ProcessDuplicates decides by it whether to go on along the chain.
    const ST_CANDIDATE& currentItem = list.Candidates.at(current);
    const ST_CANDIDATE& candidateItem = list.Candidates.at(candidate);
    const CCompactText candidateSubject = candidateItem.Subject;
    if (list.IsDuplicate(candidate))
        return candidateSubject;
    try
    {
        // The fields of step 1 are compared first, without opening an item. Subject and sender's
        // address take part even when they are not ticked.
        const bool sameFields = candidateItem.Subject == currentItem.Subject &&
                                candidateItem.SenderEmail == currentItem.SenderEmail &&
                                candidateItem.Checksum == currentItem.Checksum;
        // Other fields can only match by message id: items whose ids differ need not be opened.
        if (!sameFields &&
            (currentItem.MessageIdKey == 0 || currentItem.MessageIdKey != candidateItem.MessageIdKey))
            return candidateSubject;
        // The candidate is looked up by id in the folder's collection; one that has gone since
        // step 1 is passed over.
        const CRdoMailRef d = FindItem(items, candidateItem.EntryId);
        if (d.IsNull())
            return candidateSubject;
        bool duplicate = false;
        // The current item is opened once for all its candidates, and read once for them.
        const CRdoMailRef& c = currentOpened;
        const auto openCurrent = [&]()
        {
            if (currentOpened.IsNull())
                currentOpened = FindItem(items, currentItem.EntryId);
        };
        // Under "all time" every date is in the period: the item's date is not read for it.
        const auto inPeriod = [&]() { return TakesEveryDate() || IsDateInRange(d.GetReceivedTime()); };
        if (sameFields)
        {
            openCurrent();
            // The period is tested before the comparison, so that no body or attachment is read
            // for a candidate outside it.
            duplicate = inPeriod() && CompareItems(c, d, currentItem.EntryId, candidateItem.EntryId);
        }
        else if (inPeriod())
        {
            // Same fingerprint, other fields: the same Internet message id still makes a duplicate,
            // unless a ticked criterion says the two differ.
            openCurrent();
            const QString messageIdName = QString::fromLatin1(PROPNAME_MESSAGE_ID);
            const QString idC = GetNamedProperty(c, messageIdName);
            const QString idD = GetNamedProperty(d, messageIdName);
            duplicate =
                !idC.isEmpty() && idC == idD &&
                TickedCriteriaAgree(c, d, currentItem.Subject.ToString(), candidateItem.Subject.ToString(),
                                    currentItem.SenderEmail.ToString(), candidateItem.SenderEmail.ToString());
        }
        if (duplicate)
        {
            // A refusal does not undo the finding: the item is reported and listed as a duplicate,
            // and its reason makes step 3 pass it by.
            const QString leftReason = ContentGuardRefusal(c, d);
            ReportDuplicate(d, folderPath, int(list.DuplicatePositions.size()) + 1, leftReason,
                            PlaceIn(m_folderPlace, candidateItem.EntryId.ToString(), d),
                            PlaceIn(m_folderPlace, currentItem.EntryId.ToString(), c));
            list.AddDuplicate(candidate);
            // Step 3 finds the kept copy through this entry. The kept item is not a duplicate
            // itself: duplicates are skipped as current items, and chains lead only to later
            // positions.
            m_keptOf.insert(candidate, current);
            if (!leftReason.isEmpty())
                m_leftReasons.insert(candidate, leftReason);
        }
    }
    catch (const DispatchError& error)
    {
        qCWarning(lcEngine).noquote() << "candidate (MatchCandidate):" << error.Text();
        // The candidate is abandoned; the scan goes on.
    }
    return candidateSubject;
}

void COstrelOutlookFile::ProcessDuplicates(const CRdoFolderRef& folder, ST_LIST_SATORE& list)
{
    if (folder.IsNull())
        return;
    try
    {
        // Both maps are keyed by positions in the candidate list, so entries of an earlier folder
        // would point at the wrong items here.
        m_leftReasons.clear();
        m_keptOf.clear();
        // The collection sorted in step 1 is used again only for the same folder; otherwise it is
        // fetched anew. The member is released in both cases, so that it does not outlive this
        // folder's processing.
        const bool sameFolder = !m_collectedItems.IsNull() && m_collectedFolderId == folder.GetEntryId();
        const CRdoItemsRef items = sameFolder ? m_collectedItems : folder.GetItems();
        m_collectedItems.ReleaseDispatch();
        const QString folderPath = folder.GetFullPath();
        const int total = int(list.Candidates.size());
        m_folderPlace = ST_ITEM_PLACE{folder.GetStoreId(), folder.GetEntryId(),
                                      QString(),           FolderText(QString(), folderPath),
                                      COleDateTime(),      0};

        // A candidate's chain holds only the later candidates of its fingerprint word: the scan of a
        // candidate never walks the whole folder.
        const QList<int> nextSame =
            ST_CHECKSUM::NextSameXor(list.Candidates, [](const ST_CANDIDATE& item) { return item.Checksum; });
        // Only items with a twin of the same fields or the same message id are read whole below: a
        // store on a server fetches them ahead, in the order the walk reads them, as far as it can be
        // told beforehand (a pair of the same fields is taken for a duplicate, as it nearly always is).
        const auto collected = std::dynamic_pointer_cast<CRdoItems>(items.GetDispatch());
        // Whichever way this block is left, by return, exception or its end, the store is told
        // that no prepared rewrites are wanted any more.
        const auto endRewriteAhead = qScopeGuard(
            [&collected]()
            {
                if (collected)
                    collected->RewriteAhead({}, QString());
            });
        // Reading ahead only saves time. With a collection of another kind the walk below reads
        // each item when it needs it and finds the same duplicates.
        if (collected)
        {
            QStringList ids;
            std::vector<char> listed(size_t(total), 0);
            // This plays the walk through in advance on marks of its own, without touching the
            // list: a position taken here is expected to become a duplicate and is not treated as
            // a current item.
            std::vector<char> taken(size_t(total), 0);
            QStringList likelyCopies; // in the order the walk finds them
            const auto add = [&](int position)
            {
                // An item can stand in several pairs but is asked for once, at its first use.
                if (!listed[size_t(position)])
                {
                    listed[size_t(position)] = 1;
                    ids.append(list.Candidates.at(position).EntryId.ToString());
                }
            };
            for (int current = 0; current < total; ++current)
            {
                if (taken[size_t(current)] || list.IsDuplicate(current))
                    continue;
                const ST_CANDIDATE& currentItem = list.Candidates.at(current);
                // nextSame gives the next later position with the same fingerprint word, and a
                // negative number ends the chain. With words 7, 9, 7, 7 the chain from 0 is 2,
                // then 3, and position 1 is never visited from it.
                for (int pos = nextSame.at(current); pos >= 0; pos = nextSame.at(pos))
                {
                    if (taken[size_t(pos)] || list.IsDuplicate(pos))
                        continue;
                    const ST_CANDIDATE& candidateItem = list.Candidates.at(pos);
                    const bool sameFields = candidateItem.Subject == currentItem.Subject &&
                                            candidateItem.SenderEmail == currentItem.SenderEmail &&
                                            candidateItem.Checksum == currentItem.Checksum;
                    // As the comparison reads them: the candidate first, then the current item.
                    if (sameFields || (currentItem.MessageIdKey != 0 &&
                                       currentItem.MessageIdKey == candidateItem.MessageIdKey))
                    {
                        add(pos);
                        add(current);
                    }
                    if (sameFields)
                    {
                        taken[size_t(pos)] = 1;
                        if (!m_dryRun)
                            likelyCopies.append(candidateItem.EntryId.ToString());
                    }
                    // The same stopping rule as in the walk below. If the two drift apart, items
                    // are fetched that nobody reads, or are missed and read one by one.
                    if (candidateItem.Subject != currentItem.Subject)
                        break;
                }
            }
            collected->ReadAhead(ids);
            // Every action begins by giving the copy its flag text: where the store can, the copies
            // the walk will most likely find are rewritten ahead on other cores while it compares.
            if (!m_dryRun && m_readThreads != 0 && !likelyCopies.isEmpty())
                collected->RewriteAhead(likelyCopies, DuplicateFlagText());
            // Where the messages are files, another core reads their bodies ahead of the walk
            // (not when the run reads one item at a time).
            if (m_compareText && m_readThreads != 0 && !ids.isEmpty())
            {
                // There is no source when the messages are not files; BodyDigestOf then lets the
                // item compute its digest.
                if (std::shared_ptr<const CMessageSource> source = collected->FileSource(ids))
                    m_digestAhead =
                        std::make_unique<CBodyDigestAhead>(std::move(source), ids, m_ignoreFormat != 0);
            }
        }
        // However the walk ends, nothing more is fetched ahead for it.
        const auto endReadAhead = [this, &collected]()
        {
            m_digestAhead.reset();
            if (collected)
                collected->ReadAhead({});
        };
        const auto endReadAheadOnError = qScopeGuard(endReadAhead);

        int c = 1;
        for (int current = 0; current < total && !IsStopFlagSet(); ++current)
        {
            if (list.IsDuplicate(current))
                continue;
            int pos = nextSame.at(current);
            // Status and percentage are shown at every 38th current item only. The counter leaves
            // out items already known as duplicates but is set against all candidates, so the bar
            // can end below 100.
            if (c % 38 == 0)
            {
                SetProgress(int(qint64(c) * 100 / total));
                ShowStatus(QStringLiteral("Processing Step 2 of 3 (%1 of %2)").arg(c).arg(total));
            }
            ++c;
            // The handle starts empty for each current item. MatchCandidate opens it at the first
            // candidate that needs it, so an item without a likely twin is not opened at all.
            CRdoMailRef currentOpened;
            while (pos >= 0 && !IsStopFlagSet())
            {
                if (list.IsDuplicate(pos))
                {
                    pos = nextSame.at(pos);
                    continue;
                }
                const CCompactText subject =
                    MatchCandidate(folderPath, current, pos, items, list, currentOpened);
                // Candidates stand in subject order, so after the first one with another subject
                // no later one can have the current subject. That first one has still been given
                // to MatchCandidate, which can match it by message id.
                if (subject != list.Candidates.at(current).Subject)
                    break;
                pos = nextSame.at(pos);
            }
        }
        // Reading ahead ends here, before step 3 starts to change messages. The guard calls the
        // same function again on leaving and covers the way out by an exception.
        endReadAhead();

        // A dry run ends here: the duplicates are reported and listed, nothing is changed, and so
        // nothing is left to settle.
        if (m_dryRun)
            return;
        m_targetFolder.ReleaseDispatch();
        const int dupTotal = int(list.DuplicatePositions.size());
        // After a failure: when the folder itself has gone (or its store), the rest cannot succeed
        // either; they are counted as failed with that reason instead of being tried one by one.
        const auto folderGone = [&folder]() -> QString
        {
            try
            {
                folder.GetName();
                return QString();
            }
            catch (const DispatchError& error)
            {
                return error.Text();
            }
        };
        const auto abandonRest = [&](int from, const QString& reason)
        {
            qCWarning(lcEngine).noquote() << "folder (ProcessDuplicates): the rest is not tried:" << reason;
            // Duplicates that the content guard holds back are not counted as failed, as they
            // would not have been touched anyway.
            for (int k = from; k < dupTotal; ++k)
            {
                if (!m_leftReasons.contains(list.DuplicatePositions.at(k)))
                    CountFailure(reason);
            }
        };
        // Where the store can, the rewrites are written ahead on other cores while this thread
        // records and applies them in order (those begun during the walk are kept where they serve).
        if (collected && m_readThreads != 0 && dupTotal > 0)
        {
            QStringList ahead;
            ahead.reserve(dupTotal);
            for (const int position : std::as_const(list.DuplicatePositions))
            {
                if (!m_leftReasons.contains(position))
                    ahead.append(list.Candidates.at(position).EntryId.ToString());
            }
            collected->RewriteAhead(ahead, DuplicateFlagText());
        }
        c = 1;
        for (int index = 0; index < dupTotal; ++index)
        {
            const int position = list.DuplicatePositions.at(index);
            if (IsStopFlagSet())
                break;
            SetProgress(int(qint64(c) * 100 / dupTotal));
            ShowStatus(QStringLiteral("Processing Step 3 of 3 (%1 of %2)").arg(c).arg(dupTotal));
            ++c;
            if (m_leftReasons.contains(position))
                continue;
            // ApplyAction catches its own errors and counts them in the tally, so comparing the
            // count before and after is how the loop learns of a failure.
            const int failedBefore = m_tally.Failed;
            try
            {
                const CRdoMailRef item = FindItem(items, list.Candidates.at(position).EntryId);
                if (item.IsNull())
                {
                    const QString gone = folderGone();
                    if (!gone.isEmpty())
                    {
                        // The current duplicate has not been counted yet, so the rest begins with
                        // it. After a failure of ApplyAction below it has been counted, and the
                        // rest begins one further on.
                        abandonRest(index, gone);
                        break;
                    }
                    CountFailure(QStringLiteral("a duplicate was changed or removed by another program"));
                    continue;
                }
                // A copy is removed only while the copy it duplicates is still there.
                const auto kept = m_keptOf.constFind(position);
                CRdoMailRef keptItem;
                // Only an action that takes the copy away needs the kept one. For the others
                // keptItem stays empty, and no flags are merged.
                if (IsDestructiveAction() && kept != m_keptOf.constEnd())
                {
                    keptItem = FindItem(items, list.Candidates.at(kept.value()).EntryId);
                    if (keptItem.IsNull())
                    {
                        CountFailure(QStringLiteral(
                            "the copy a duplicate duplicates is gone; the duplicate was kept"));
                        continue;
                    }
                }
                ApplyAction(item, keptItem);
            }
            catch (const DispatchError& error)
            {
                qCWarning(lcEngine).noquote() << "folder (ProcessDuplicates):" << error.Text();
                CountFailure(error.Text());
            }
            if (m_tally.Failed > failedBefore)
            {
                const QString gone = folderGone();
                if (!gone.isEmpty())
                {
                    abandonRest(index + 1, gone);
                    break;
                }
            }
        }
    }
    catch (const DispatchError& error)
    {
        qCWarning(lcEngine).noquote() << "folder (ProcessDuplicates):" << error.Text();
        if (!m_dryRun)
            CountFailure(error.Text());
    }
    // This also runs after an exception: actions done before it may still wait to be written, and
    // their outcome belongs in the tally.
    SettleWrites();
}

CRdoItemsRef COstrelOutlookFile::AcrossItems(const CRdoStoreRef& store, const QString& storeId,
                                             const QString& folderId)
{
    // The line break between the two ids keeps them apart: without it "a" with "bc" and "ab" with
    // "c" would give one key.
    const QString key = storeId + QLatin1Char('\n') + folderId;
    const auto kept = m_acrossItems.constFind(key);
    if (kept != m_acrossItems.constEnd())
        return *kept;
    const CRdoFolderRef folder = store.GetFolderFromId(folderId, OPEN_BEST_ACCESS_DEFERRED);
    const CRdoItemsRef items = folder.IsNull() ? CRdoItemsRef() : folder.GetItems();
    // An empty collection handle is not remembered, so a folder that could not be opened is tried
    // again for the next pair.
    if (!items.IsNull())
        m_acrossItems.insert(key, items);
    return items;
}

bool COstrelOutlookFile::CompareAcrossFolders(const QString& entryIdA, const QString& storeIdA,
                                              const QString& entryIdB, const QString& storeIdB, int& counter,
                                              const QString& folderPathA, const QString& folderPathB,
                                              const QString& folderIdA, const QString& folderIdB,
                                              const QString& storeNameA, const QString& storeNameB)
{
    // A is the copy that stays and B the one acted on. True means that the two are duplicates,
    // whether or not the action succeeded, since its failure goes to the tally; false also covers
    // items that are gone and errors while comparing.
    try
    {
        const CRdoStoreRef storeA = m_session.GetStoreFromId(storeIdA, OPEN_BEST_ACCESS);
        const CRdoStoreRef storeB = m_session.GetStoreFromId(storeIdB, OPEN_BEST_ACCESS);
        if (storeA.IsNull() || storeB.IsNull())
            return false;
        const CRdoItemsRef itemsA = AcrossItems(storeA, storeIdA, folderIdA);
        const CRdoItemsRef itemsB = AcrossItems(storeB, storeIdB, folderIdB);
        if (itemsA.IsNull() || itemsB.IsNull())
            return false;
        const CRdoMailRef a = FindItem(itemsA, entryIdA);
        const CRdoMailRef b = FindItem(itemsB, entryIdB);
        if (a.IsNull() || b.IsNull())
            return false;
        // One message shown in two folders (labels) is no copy: removing it from one folder would
        // remove a label or the message itself.
        if (storeIdA == storeIdB && OneStoredMessage(a, b))
            return false;
        if (!CompareItems(a, b))
            return false;
        const QString leftReason = ContentGuardRefusal(a, b);
        const QString location = QStringLiteral("Duplicate in (") + storeNameA + QLatin1Char('\\') +
                                 folderPathA + QStringLiteral(") and (") + storeNameB + QLatin1Char('\\') +
                                 folderPathB + QLatin1Char(')');
        const ST_ITEM_PLACE placeA{storeIdA,       folderIdA, QString(), FolderText(storeNameA, folderPathA),
                                   COleDateTime(), 0};
        const ST_ITEM_PLACE placeB{storeIdB,       folderIdB, QString(), FolderText(storeNameB, folderPathB),
                                   COleDateTime(), 0};
        // The row is reported before the counter goes up, hence counter + 1.
        ReportDuplicate(b, location, counter + 1, leftReason, PlaceIn(placeB, entryIdB, b),
                        PlaceIn(placeA, entryIdA, a));
        ++counter;
        if (!m_dryRun && leftReason.isEmpty())
        {
            // A copy or move target is resolved in the duplicate's own store.
            if (m_currentStore.IsNull() || m_currentStore.GetStoreId() != storeB.GetStoreId())
                m_currentStore = storeB;
            // The store must be claimed before ApplyAction makes its first change. A refusal is
            // counted as a failure and leaves both copies as they are.
            QString refusal = LockCurrentStore();
            // The kept copy may get flags: its store is claimed as well.
            if (refusal.isEmpty() && m_mergeFlags && IsDestructiveAction() &&
                storeA.GetStoreId() != storeB.GetStoreId())
                refusal = storeA.LockForChanges();
            if (!refusal.isEmpty())
                CountFailure(refusal);
            else
                ApplyAction(b, a, storeA);
        }
        return true;
    }
    catch (const DispatchError& error)
    {
        qCWarning(lcEngine).noquote() << "candidate (CompareAcrossFolders):" << error.Text();
        return false;
    }
}

QString COstrelOutlookFile::DuplicateFlagText()
{
    // ApplyAction sets this text and RewriteAhead prepares copies with it; both take it from here,
    // so that a prepared copy carries the same text as the action gives.
    return QStringLiteral("This message is duplicate");
}

CRdoFolderRef COstrelOutlookFile::ResolveTargetFolder()
{
    // PathComponents drops what follows the last backslash, so "Archive" must become "Archive\" or
    // no folder would be walked.
    if (!m_targetPath.endsWith(QLatin1Char('\\')))
        m_targetPath += QLatin1Char('\\');
    const QString storeId = m_currentStore.IsNull() ? QString() : m_currentStore.GetStoreId();
    // The opened target is kept for the following duplicates, but only within one store: the same
    // path in another store is another folder, and CompareAcrossFolders can change the current
    // store from pair to pair.
    if (!m_targetFolder.IsNull() && m_targetStoreId == storeId)
        return m_targetFolder;
    m_targetFolder.ReleaseDispatch();
    QString entryId;
    OpenFolder(m_targetPath, m_targetFolder, QString(), entryId);
    m_targetStoreId = storeId;
    return m_targetFolder;
}

void COstrelOutlookFile::MergeFlags(const CRdoMailRef& from, const CRdoMailRef& into)
{
    // Flags are only added, never taken away: the kept copy ends up read, answered or marked if
    // either copy was.
    if (into.GetUnread() && !from.GetUnread())
        into.MarkRead(true);
    if (!into.GetAnswered() && from.GetAnswered())
        into.SetAnswered(true);
    const QStringList keywords = into.GetKeywords();
    // Sorting brings equal keywords together so that repeats can be dropped: "work" on the kept
    // copy and "home", "work" on the other give "home", "work". The kept copy is written only when
    // the result differs from what it has.
    QStringList merged = keywords + from.GetKeywords();
    merged.sort();
    merged.removeDuplicates();
    if (merged != keywords)
        into.SetKeywords(merged);
    if (into.GetFlagStatus() != FLAG_STATUS_MARKED && from.GetFlagStatus() == FLAG_STATUS_MARKED)
    {
        into.SetFlagStatus(FLAG_STATUS_MARKED);
        into.Save();
    }
}

bool COstrelOutlookFile::ApplyAction(const CRdoMailRef& item, const CRdoMailRef& kept,
                                     const CRdoStoreRef& keptStore)
{
    // An empty item or a dry run is no failure: nothing is done and nothing is counted.
    if (item.IsNull() || m_dryRun)
        return false;
    if (m_action < 1 || m_action > 6)
    {
        CountFailure(QStringLiteral("the task's action is unknown (code %1)").arg(m_action));
        return false;
    }
    if (m_action == 5 || m_action == 6)
    {
        // A target that is empty or would leave the store is refused before anything is changed.
        if (SafeTargetComponents(m_targetPath).isEmpty())
        {
            CountFailure(
                QStringLiteral("the target folder \"%1\" is not a folder below the store").arg(m_targetPath));
            return false;
        }
    }
    try
    {
        // The state the user gave the copy that goes stays with the group, before anything changes.
        if (m_mergeFlags && IsDestructiveAction() && !kept.IsNull())
            MergeFlags(item, kept);
        item.SetFlagText(DuplicateFlagText());
        item.Save();
        if (IsDestructiveAction())
        {
            // The copy goes only once the state it leaves on the kept copy, and its own last change,
            // are made: a store may hold them back for a later write that can still fail.
            QString why = SettleFor(m_currentStore, item, kept);
            // A kept copy in another store has pending changes of its own. That store is saved
            // only if the first one reported nothing against these two items.
            if (why.isEmpty() && !keptStore.IsNull())
                why = SettleFor(keptStore, item, kept);
            if (!why.isEmpty())
            {
                CountFailure(why + QStringLiteral("; the duplicate was kept"));
                return false;
            }
        }
        switch (m_action)
        {
        case 1:
            item.Delete(DELETE_PERMANENTLY);
            break;
        case 2:
            // The moment of the action; the store records it with its time zone.
            item.SetExpiryTime(COleDateTime::GetCurrentTime());
            item.Save();
            break;
        case 3:
            item.Delete(DELETE_TO_DELETED_ITEMS);
            break;
        case 4:
            item.MarkRead(true);
            item.SetFlagStatus(FLAG_STATUS_MARKED);
            item.Save();
            break;
        case 5:
        case 6:
        {
            const CRdoFolderRef target = ResolveTargetFolder();
            if (target.IsNull())
            {
                CountFailure(
                    QStringLiteral("the target folder \"%1\" cannot be opened or made").arg(m_targetPath));
                return false;
            }
            // A copy that is already there (a run stopped half-way, a second run) is not made again; a
            // move whose copy is already there only completes by removing the original.
            const QString digest = item.GetContentDigest();
            // A second duplicate with the same content finds the digest inserted by the first one,
            // so a copy or move puts the content into the target once.
            if (TargetHolds(target, digest))
            {
                if (m_action == 6)
                    item.Delete(DELETE_PERMANENTLY);
            }
            else
            {
                if (m_action == 5)
                    item.CopyTo(target);
                else
                    item.MoveTo(target);
                m_targetDigests.insert(digest);
            }
            target.Save();
            break;
        }
        default:
            break;
        }
    }
    catch (const DispatchError& error)
    {
        qCWarning(lcEngine).noquote() << "item (ApplyAction):" << error.Text();
        CountFailure(error.Text());
        return false;
    }
    // The action counts as done at once. For actions that leave the copy in place this is
    // provisional: the entry below lets Unsettle take the count back if the store fails to write
    // the change. A removal has been settled above and needs no entry.
    ++m_tally.Done;
    if (!IsDestructiveAction())
        m_unsettled.append({m_currentStore, item.GetFolderId(), item.GetEntryId(),
                            m_action == 5 ? ResolveTargetFolder().GetEntryId() : QString()});
    return true;
}

QString COstrelOutlookFile::SettleFor(const CRdoStoreRef& store, const CRdoMailRef& item,
                                      const CRdoMailRef& kept)
{
    if (store.IsNull())
        return QString();
    // Item id and folder id must both match before a failed change is charged to one of the two
    // mails.
    const auto concerns = [](const ST_UNSAVED_CHANGE& change, const CRdoMailRef& mail)
    { return !mail.IsNull() && change.ItemId == mail.GetEntryId() && change.FolderId == mail.GetFolderId(); };
    QString why;
    // Saving the store also writes what earlier actions left pending. Their failures arrive in the
    // same list and go to Unsettle, while those of the two mails are returned so that the caller
    // keeps the duplicate. The loop runs on after the first reason, or later failures would be
    // lost.
    for (const ST_UNSAVED_CHANGE& change : store.Save())
    {
        if (concerns(change, item) || concerns(change, kept))
        {
            if (why.isEmpty())
                why = change.Error;
        }
        else
        {
            Unsettle(change);
        }
    }
    return why;
}

void COstrelOutlookFile::Unsettle(const ST_UNSAVED_CHANGE& change)
{
    qCWarning(lcEngine).noquote() << "item (SettleWrites):" << change.Error;
    for (qsizetype i = 0; i < m_unsettled.size(); ++i)
    {
        const ST_UNSETTLED& action = m_unsettled.at(i);
        // A failed change belongs to an action either through its own item or, for a copy, through
        // the target folder. One action at most is taken back per change: with 5 done and 0
        // failed, one failed change gives 4 and 1.
        if ((action.FolderId == change.FolderId && action.ItemId == change.ItemId) ||
            (!action.TargetFolderId.isEmpty() && action.TargetFolderId == change.FolderId))
        {
            m_unsettled.removeAt(i);
            --m_tally.Done;
            break;
        }
    }
    // A failed change no done action owns is still a failure of this run.
    CountFailure(change.Error);
}

void COstrelOutlookFile::SettleWrites()
{
    while (!m_unsettled.isEmpty())
    {
        // The handle is copied, because the entry it comes from is removed before the round ends.
        const CRdoStoreRef store = m_unsettled.constFirst().Store;
        QList<ST_UNSAVED_CHANGE> failed;
        try
        {
            failed = store.Save();
        }
        catch (const DispatchError& error)
        {
            qCWarning(lcEngine).noquote() << "store (SettleWrites):" << error.Text();
        }
        for (const ST_UNSAVED_CHANGE& change : std::as_const(failed))
            Unsettle(change);
        // What is left of that store's actions is made.
        m_unsettled.removeIf([&](const ST_UNSETTLED& action)
                             { return action.Store.GetDispatch() == store.GetDispatch(); });
    }
}

bool COstrelOutlookFile::TargetHolds(const CRdoFolderRef& target, const QString& digest)
{
    const QString key = target.GetStoreId() + QLatin1Char('\n') + target.GetEntryId();
    // The target's messages are all read once, at its first use, and their digests kept;
    // ApplyAction adds those it puts there. Another store or folder gives another key and starts
    // the set again.
    if (key != m_digestFolderKey)
    {
        m_targetDigests.clear();
        m_digestFolderKey = key;
        const CRdoItemsRef items = target.GetItems();
        const int count = items.IsNull() ? 0 : items.GetCount();
        for (int i = 1; i <= count; ++i)
        {
            try
            {
                m_targetDigests.insert(items.Item(i).GetContentDigest());
            }
            catch (const DispatchError& error)
            {
                qCWarning(lcEngine).noquote() << "item (TargetHolds):" << error.Text();
                // A message that vanished or cannot be read matches nothing.
            }
        }
    }
    return m_targetDigests.contains(digest);
}

void COstrelOutlookFile::CountFailure(const QString& reason)
{
    // Each failure is counted, but only the first reason is kept for the report.
    ++m_tally.Failed;
    if (m_tally.FirstFailure.isEmpty())
        m_tally.FirstFailure = reason;
}

bool COstrelOutlookFile::IsDestructiveAction() const
{
    // Permanent deletion, deletion to Deleted Items and moving take the duplicate from its folder.
    // This answer turns on the content guard, the check for the kept copy, the merging of flags
    // and the settling before the removal.
    return m_action == 1 || m_action == 3 || m_action == 6;
}

QString COstrelOutlookFile::ContentGuardRefusal(const CRdoMailRef& c, const CRdoMailRef& d)
{
    // An empty text means that the action may go ahead. Actions that leave the copy in place need
    // no guard, as no content can be lost by them.
    if (!m_contentGuard || !IsDestructiveAction() || c.IsNull() || d.IsNull())
        return QString();
    const QStringList leavesC = c.GetContentLeaves();
    const QStringList leavesD = d.GetContentLeaves();
    if (leavesC == leavesD)
        return QString();
    // Name what differs, kind by kind, in the order a reader cares about.
    const auto ofKind = [](const QStringList& leaves, const QString& kind)
    {
        QStringList found;
        for (const QString& leaf : leaves)
        {
            if (leaf.startsWith(kind + QLatin1Char('\t')))
                found.append(leaf);
        }
        return found;
    };
    static const char* const kKinds[][2] = {
        {"attachment", "attachments differ"},     {"attached message", "attached messages differ"},
        {"inline image", "inline images differ"}, {"HTML part", "HTML parts differ"},
        {"text part", "text parts differ"},       {"other part", "other parts differ"}};
    QStringList reasons;
    // Each kind is compared by itself, so the reason can name several: a differing text part and a
    // missing attachment give "attachments differ, text parts differ".
    for (const auto& kind : kKinds)
    {
        const QString name = QLatin1String(kind[0]);
        if (ofKind(leavesC, name) != ofKind(leavesD, name))
            reasons.append(QLatin1String(kind[1]));
    }
    // The lists differ, yet each kind agrees by itself: for instance a text part before an
    // attachment in one mail and after it in the other.
    if (reasons.isEmpty())
        reasons.append(QStringLiteral("the parts are in another order"));
    const QString reason = reasons.join(QStringLiteral(", "));
    // This is counted when a pair is judged, so a dry run shows the same number of held-back
    // copies.
    ++m_tally.LeftUnchanged;
    if (m_tally.LeftReason.isEmpty())
        m_tally.LeftReason = reason;
    return reason;
}

bool COstrelOutlookFile::TickedCriteriaAgree(const CRdoMailRef& c, const CRdoMailRef& d,
                                             const QString& subjectC, const QString& subjectD,
                                             const QString& senderC, const QString& senderD)
{
    // Subject and sender's address arrive already lower-cased by both callers, so a plain
    // comparison ignores letter case. The other fields are read from the items only when their
    // criterion is ticked.
    if (m_compareSubject && subjectC != subjectD)
        return false;
    if (m_compareSenderEmail && senderC != senderD)
        return false;
    if (m_compareSenderName && AsciiLower(c.GetSenderName()) != AsciiLower(d.GetSenderName()))
        return false;
    if (m_compareReceiverNames && AsciiLower(c.GetDisplayTo()) != AsciiLower(d.GetDisplayTo()))
        return false;
    if (m_compareSendDate && c.GetReceivedTime() != d.GetReceivedTime())
        return false;
    return true;
}

QString COstrelOutlookFile::LockCurrentStore()
{
    // An empty text means that nothing stands in the way, which includes having no current store.
    // An error while locking is returned as the reason, so the caller need not catch it.
    if (m_currentStore.IsNull())
        return QString();
    try
    {
        return m_currentStore.LockForChanges();
    }
    catch (const DispatchError& error)
    {
        qCWarning(lcEngine).noquote() << "store (LockCurrentStore):" << error.Text();
        return error.Text();
    }
}

QString COstrelOutlookFile::CheckTargetPath()
{
    // An empty result means no objection. Only copy and move have a target; for other actions the
    // path is not looked at. Nothing is created here.
    if (m_action != 5 && m_action != 6)
        return QString();
    const QStringList components = SafeTargetComponents(m_targetPath);
    if (components.isEmpty())
        return QStringLiteral("\"%1\" is not a folder below the store").arg(m_targetPath);
    if (m_currentStore.IsNull())
        return QString();
    try
    {
        CRdoFolderRef parent = m_currentStore.GetRootFolder();
        // As long as the folders exist, the walk enters them and asks nothing. From the first
        // missing one on, each remaining name is put to the last existing folder: for
        // "Archive\2020\May\" with only Archive there, it judges both "2020" and "May".
        bool walking = true;
        for (const QString& component : components)
        {
            if (walking)
            {
                CRdoFoldersRef folders = parent.GetFolders();
                const CRdoFolderRef found = FindChildFolder(folders, component);
                if (!found.IsNull())
                {
                    parent = found;
                    continue;
                }
                walking = false;
            }
            // Below a folder still to be made, its parent's rules are the best guess.
            const QString refusal = parent.NameRefusal(component);
            if (!refusal.isEmpty())
                return refusal;
        }
    }
    catch (const DispatchError& error)
    {
        qCWarning(lcEngine).noquote() << "store (CheckTargetPath):" << error.Text();
        return error.Text();
    }
    return QString();
}

void ST_ACTION_TALLY::Add(const ST_ACTION_TALLY& other)
{
    // The counts add up, while the reasons of this tally stay if it has any. Adding the parts in
    // the order they ran therefore keeps the first reason of the run.
    Done += other.Done;
    Failed += other.Failed;
    LeftUnchanged += other.LeftUnchanged;
    if (FirstFailure.isEmpty())
        FirstFailure = other.FirstFailure;
    if (LeftReason.isEmpty())
        LeftReason = other.LeftReason;
}

ST_EXPLANATION COstrelOutlookFile::Explain(const ST_ITEM_PLACE& placeA, const ST_ITEM_PLACE& placeB)
{
    ST_EXPLANATION out;
    // An empty handle comes back with out.Error set, naming the item and the step that failed; the
    // callers below just return what they have.
    const auto open = [this, &out](const ST_ITEM_PLACE& place, const QString& which)
    {
        const CRdoStoreRef store = m_session.GetStoreFromId(place.StoreId, OPEN_BEST_ACCESS);
        if (store.IsNull())
        {
            out.Error = QStringLiteral("Item %1: no mail store of the profile has the id \"%2\".")
                            .arg(which, place.StoreId);
            return CRdoMailRef();
        }
        const CRdoFolderRef folder = store.GetFolderFromId(place.FolderId, OPEN_BEST_ACCESS_DEFERRED);
        const CRdoItemsRef items = folder.IsNull() ? CRdoItemsRef() : folder.GetItems();
        if (items.IsNull())
        {
            out.Error = QStringLiteral("Item %1: its folder \"%2\" is not in the store any more.")
                            .arg(which, place.FolderId);
            return CRdoMailRef();
        }
        const CRdoMailRef item = FindItem(items, place.EntryId);
        if (item.IsNull())
            out.Error =
                QStringLiteral("Item %1 (\"%2\") is not in its folder any more.").arg(which, place.EntryId);
        return item;
    };
    try
    {
        const CRdoMailRef a = open(placeA, QStringLiteral("A"));
        if (a.IsNull())
            return out;
        const CRdoMailRef b = open(placeB, QStringLiteral("B"));
        if (b.IsNull())
            return out;

        const auto shorten = [](QString text)
        {
            text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
            text = text.simplified();
            // The result has at most 60 characters: a longer text is cut to 57 and gets three
            // dots. Only the shown values are shortened; agreement is judged on the full texts.
            return text.size() > 60 ? text.left(57) + QStringLiteral("...") : text;
        };
        const auto line = [&out, &shorten](const char* criterion, int ticked, const QString& valueA,
                                           const QString& valueB, bool agree)
        {
            // A line is made for each criterion, ticked or not, so that the reader sees what
            // another choice would change. Ticked decides later whether a difference counts for
            // the verdict.
            out.Lines.append(ST_EXPLAIN_LINE{QString::fromLatin1(criterion), ticked != 0, shorten(valueA),
                                             shorten(valueB), agree});
        };
        const auto lowerEqual = [](const QString& x, const QString& y)
        { return AsciiLower(x) == AsciiLower(y); };
        const auto attachments = [](const CRdoMailRef& item)
        {
            const CRdoAttachmentsRef list = item.GetAttachments();
            const int count = list.IsNull() ? 0 : list.GetCount();
            return count == 1 ? QStringLiteral("1 attachment") : QStringLiteral("%1 attachments").arg(count);
        };
        const QString header = PropTagName(PROPTAG_TRANSPORT_HEADERS);
        const QString bodyA = NormalizeBody(a.GetBody());
        const QString bodyB = NormalizeBody(b.GetBody());
        line(m_ignoreFormat ? "Body text (formatting ignored)" : "Body text", m_compareText, bodyA, bodyB,
             bodyA == bodyB);
        line("Subject", m_compareSubject, a.GetSubject(), b.GetSubject(),
             lowerEqual(a.GetSubject(), b.GetSubject()));
        line("Sender email", m_compareSenderEmail, a.GetSenderEmailAddress(), b.GetSenderEmailAddress(),
             lowerEqual(a.GetSenderEmailAddress(), b.GetSenderEmailAddress()));
        line("Sender name", m_compareSenderName, a.GetSenderName(), b.GetSenderName(),
             lowerEqual(a.GetSenderName(), b.GetSenderName()));
        line("Receiver name(s)", m_compareReceiverNames, a.GetDisplayTo(), b.GetDisplayTo(),
             lowerEqual(a.GetDisplayTo(), b.GetDisplayTo()));
        const QString headerA = GetNamedProperty(a, header);
        const QString headerB = GetNamedProperty(b, header);
        line("Internet header", m_compareHeader, headerA, headerB, headerA == headerB);
        const auto when = [](const COleDateTime& time)
        { return time.ToDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); };
        line("Date and time of sending", m_compareSendDate, when(a.GetReceivedTime()),
             when(b.GetReceivedTime()), a.GetReceivedTime() == b.GetReceivedTime());
        // Compared even when not ticked: the line must not say two mails agree that differ.
        line("Attachment files", m_compareAttachment, attachments(a), attachments(b),
             CompareAttachments(a, b));

        // The records are made with the same mask and the same functions as in the search, so the
        // fingerprints shown are those the search would use.
        const ST_ITEM_RECORD recordA = CItemRecordReader::FromItem(a, WordMask());
        const ST_ITEM_RECORD recordB = CItemRecordReader::FromItem(b, WordMask());
        const ST_CHECKSUM checksumA = ChecksumOf(recordA.Words);
        const ST_CHECKSUM checksumB = ChecksumOf(recordB.Words);
        const auto words = [](const ST_CHECKSUM& checksum)
        {
            QStringList hex;
            // Each word is written as eight hexadecimal digits with leading zeros, 255 as
            // 000000ff, so that the two fingerprints line up.
            for (const quint32 word : checksum.Words)
                hex.append(QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0')));
            return hex.join(QLatin1Char(' '));
        };
        out.FingerprintA = words(checksumA);
        out.FingerprintB = words(checksumB);
        out.InPeriodA = IsDateInRange(recordA.Received);
        out.InPeriodB = IsDateInRange(recordB.Received);
        out.SameMessageId = !recordA.MessageId.isEmpty() && recordA.MessageId == recordB.MessageId;

        QString differing;
        // The first ticked line that disagrees, in the order the lines were added, is the one the
        // verdict names.
        for (const ST_EXPLAIN_LINE& entry : std::as_const(out.Lines))
        {
            if (entry.Ticked && !entry.Agree && differing.isEmpty())
                differing = entry.Criterion;
        }
        const QString differs = differing.isEmpty() ? QStringLiteral("a ticked criterion") : differing;
        // The period is judged before anything else. When both items lie outside it, the verdict
        // names A.
        if (!out.InPeriodA || !out.InPeriodB)
        {
            out.Verdict = QStringLiteral("Not duplicates: the task's period leaves out item %1.")
                              .arg(!out.InPeriodA ? QStringLiteral("A") : QStringLiteral("B"));
            return out;
        }
        const bool sameFolder = placeA.StoreId == placeB.StoreId && placeA.FolderId == placeB.FolderId;
        if (!sameFolder && placeA.StoreId == placeB.StoreId && OneStoredMessage(a, b))
        {
            out.Verdict = QStringLiteral("Not duplicates: they are one message that the server shows in two "
                                         "folders (labels).");
            return out;
        }
        // Items of two folders have no fingerprint step: the verdict is that of CompareItems
        // alone, as in CompareAcrossFolders.
        if (!sameFolder)
        {
            out.Duplicates = CompareItems(a, b);
            out.Verdict =
                out.Duplicates
                    ? QStringLiteral("Duplicates: every ticked criterion agrees (items of two folders).")
                    : QStringLiteral("Not duplicates: %1 differs.").arg(differs);
            return out;
        }
        // As a folder's search decides: the fingerprint first, then the message id.
        const bool sameFields = lowerEqual(recordA.Subject, recordB.Subject) &&
                                lowerEqual(recordA.SenderEmail, recordB.SenderEmail) &&
                                checksumA == checksumB;
        if (sameFields)
        {
            out.Duplicates = CompareItems(a, b);
            out.Verdict =
                out.Duplicates
                    ? QStringLiteral("Duplicates: the same fingerprint, and every ticked criterion agrees.")
                    : QStringLiteral("Not duplicates: the same fingerprint, but %1 differs.").arg(differs);
        }
        else if (out.SameMessageId && checksumA.Xor() == checksumB.Xor())
        {
            // This is the way in which MatchCandidate accepts items with other fields: equal
            // message ids, and the same XOR word, without which the search would not set them side
            // by side.
            out.Duplicates =
                TickedCriteriaAgree(a, b, AsciiLower(recordA.Subject), AsciiLower(recordB.Subject),
                                    AsciiLower(recordA.SenderEmail), AsciiLower(recordB.SenderEmail));
            out.Verdict = out.Duplicates
                              ? QStringLiteral("Duplicates: the same Internet message id, and no "
                                               "ticked criterion says they differ.")
                              : QStringLiteral("Not duplicates: the same Internet message id, but %1 "
                                               "differs.")
                                    .arg(differs);
        }
        else if (out.SameMessageId)
        {
            // The search sets an item only beside the later items of its fingerprint's XOR word.
            out.Verdict =
                QStringLiteral("Not duplicates: %1 differs, which gives them other fingerprints, so "
                               "the search never compares them (their Internet message ids are "
                               "the same).")
                    .arg(differs);
        }
        else
        {
            // Without a ticked difference the fingerprints can still part the two: subject and
            // sender's address take part in that test even when unticked, so two mails with other
            // subjects and only the body ticked end here.
            out.Verdict =
                differing.isEmpty()
                    ? QStringLiteral("Not duplicates: their fingerprints differ (the subject or the "
                                     "sender's address, which order the search) and so do their "
                                     "Internet message ids.")
                    : QStringLiteral("Not duplicates: %1 differs, and so do their Internet message ids.")
                          .arg(differing);
        }
    }
    catch (const DispatchError& error)
    {
        out.Error = error.Text();
    }
    return out;
}
