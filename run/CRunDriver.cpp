#include "run/CRunDriver.h"

#include "engine/IRunReporter.h"
#include "mailstore/dispatch/DispatchError.h"
#include "tasks/CTaskInfo.h"

#include <QHash>
#include <QSet>

namespace
{
QString EntryOrEmpty(const QStringList& list, qsizetype i)
{
    // The lists are parallel by construction; a shorter one still never reads past its end.
    return i < list.size() ? list.at(i) : QString();
}
} // namespace

void ST_CANDIDATE_POOL::AddFolder(std::shared_ptr<ST_LIST_SATORE> folder)
{
    for (int k = 0; k < folder->ItemEntryIds.size(); ++k)
    {
        if (folder->IsDuplicate(k))
            continue;
        ItemEntryIds.append(folder->ItemEntryIds.at(k));
        Subjects.append(folder->Subjects.at(k));
        SenderEmails.append(folder->SenderEmails.at(k));
        Owners.append(folder.get());
        ChecksumXors.append(folder->ChecksumXors.at(k));
        Checksums.append(folder->Checksums.at(k));
    }
    folder->ItemEntryIds.clear();
    folder->Subjects.clear();
    folder->SenderEmails.clear();
    folder->Checksums.clear();
    folder->ChecksumXors.clear();
    folder->DuplicatePositions.clear();
    Folders.append(std::move(folder));
}

CRunDriver::CRunDriver(const CTaskInfo& task, IRunReporter& reporter, ST_RUN_CONTEXT context)
    : m_task(task), m_reporter(reporter), m_context(std::move(context))
{
}

QString CRunDriver::StorePart(const QString& folderText)
{
    const qsizetype slash = folderText.indexOf(QLatin1Char('\\'));
    return slash > 0 ? folderText.left(slash) : QString();
}

QString CRunDriver::FolderPart(const QString& folderText)
{
    const qsizetype slash = folderText.indexOf(QLatin1Char('\\'));
    return slash > 0 ? folderText.mid(slash + 1) : QString();
}

bool CRunDriver::StopRequested() const
{
    return m_context.StopQuery && m_context.StopQuery(m_context.StopContext) != 0;
}

void CRunDriver::SetEngine(std::unique_ptr<COstrelOutlookFile> engine)
{
    // The engine is announced before it is used and withdrawn before it is deleted, so a stop
    // request never reaches a deleted engine.
    if (m_context.SetActiveEngine)
        m_context.SetActiveEngine(nullptr);
    m_engine = std::move(engine);
    if (m_engine && m_context.SetActiveEngine)
        m_context.SetActiveEngine(m_engine.get());
}

void CRunDriver::ApplySettings(COstrelOutlookFile& engine)
{
    engine.SetStopQuery(m_context.StopQuery, m_context.StopContext);
    engine.SetDryRun(m_context.DryRun);
    const ST_PERIOD_INFO& period = m_task.Period;
    engine.SetDateFilter(period.IfPredefined, period.PredefinedOption, period.EndDates, period.StartDates);
    engine.SetAction(m_task.Action.ImplementOption, m_task.Action.ImplementSubFolder, m_task.Action.MakeSubFolder);
    const ST_COMPARE_INFO& c = m_task.Criteria;
    engine.SetCriteria(c.CompareText, c.CompareSubject, c.CompareSenderEmail, c.CompareSenderName,
                       c.CompareReceiverName, c.CompareInternetHeader, c.CompareSendDate, c.CompareAttachment,
                       c.IgnoreBodyFormat);
}

bool CRunDriver::ConfigureEngine(COstrelOutlookFile& engine)
{
    if (!engine.StartSession())
        return false;
    ApplySettings(engine);
    return true;
}

int CRunDriver::StartRow(const QString& text)
{
    const int row = m_reporter.AddProgressRow(text);
    m_reporter.SetProgressStatus(row, QStringLiteral("Processing..."), RUN_COLOUR_BLUE);
    m_reporter.SetProgressCount(row, 0, RUN_COLOUR_RED);
    return row;
}

void CRunDriver::RunTask()
{
    QString rememberedStore;
    QString rememberedStoreId;
    const QStringList& folders = m_task.SelectedFolders;

    for (qsizetype i = 0; i < folders.size() && !StopRequested(); ++i)
    {
        const QString folderText = folders.at(i);
        QString storeId = EntryOrEmpty(m_task.StoreIds, i);
        QString entryId = EntryOrEmpty(m_task.EntryIds, i);
        const QString storeName = EntryOrEmpty(m_task.StoreNames, i);

        const int row = StartRow(folderText);
        const QString storePart = StorePart(folderText);
        const QString folderPart = FolderPart(folderText);

        if (storePart != rememberedStore || storeId != rememberedStoreId)
        {
            SetEngine(nullptr);
            SetEngine(std::make_unique<COstrelOutlookFile>(&m_reporter, row));
            const auto forgetStore = [&] {
                SetEngine(nullptr);
                rememberedStore.clear();
                rememberedStoreId.clear();
            };
            if (!m_engine->StartSession())
            {
                forgetStore();
                continue;
            }
            m_reporter.SetProgressStatus(row, QStringLiteral("Opening Store..."), RUN_COLOUR_BLUE);
            bool opened = false;
            try
            {
                opened = m_engine->OpenStore(storeName.isEmpty() ? storePart : storeName, storeId);
            }
            catch (const DispatchError&)
            {
                opened = false;
            }
            if (!opened)
            {
                m_reporter.SetProgressStatus(row, QStringLiteral("Opening Store fail..."), RUN_COLOUR_BLUE);
                forgetStore();
                continue;
            }
            m_reporter.SetProgressStatus(row, QStringLiteral("Opening Store Success..."), RUN_COLOUR_BLUE);
            ApplySettings(*m_engine);
            rememberedStore = storePart;
            rememberedStoreId = storeId;
        }
        if (m_engine)
            m_engine->SetStatusRow(row);
        if (folderPart.isEmpty() || !m_engine)
        {
            m_reporter.SetProgressStatus(row, QStringLiteral("Done"), RUN_COLOUR_BRIGHT_GREEN);
            continue;
        }
        m_reporter.SetProgressStatus(row, QStringLiteral("Processing folder...") + folderPart, RUN_COLOUR_BLUE);

        CRdoFolderRef folder;
        bool found = false;
        try
        {
            found = m_engine->OpenFolder(folderPart, folder, QString(), entryId);
        }
        catch (const DispatchError&)
        {
            // A path that cannot be walked is a folder that cannot be opened.
            found = true;
            folder.ReleaseDispatch();
        }
        if (!found)
        {
            folder.ReleaseDispatch();
            m_reporter.SetProgressStatus(row, QStringLiteral("Done"), RUN_COLOUR_BRIGHT_GREEN);
            continue;
        }
        if (folder.IsNull())
        {
            m_reporter.SetProgressStatus(row, QStringLiteral("Error in opening folder"), RUN_COLOUR_RED);
            continue;
        }

        auto list = std::make_shared<ST_LIST_SATORE>();
        list->StoreId = storeId;
        list->FolderEntryId = entryId;
        list->FolderPath = folderPart;
        list->StoreName = storePart;
        m_engine->CollectFolderItems(folder, *list);
        m_engine->ProcessDuplicates(folder, *list);
        if (!m_task.FolderCollection && !list->ItemEntryIds.isEmpty())
            m_pool.AddFolder(std::move(list));

        try
        {
            folder.Save();
        }
        catch (const DispatchError&)
        {
        }
        folder.ReleaseDispatch();
        m_reporter.SetProgressStatus(row, QStringLiteral("Done"), RUN_COLOUR_BRIGHT_GREEN);
    }
    SetEngine(nullptr);

    const int row = StartRow(QStringLiteral("Comparing two folders"));
    SetEngine(std::make_unique<COstrelOutlookFile>(&m_reporter, row));
    if (!ConfigureEngine(*m_engine))
    {
        m_reporter.SetProgressStatus(row, QStringLiteral("Error"), RUN_COLOUR_RED);
        SetEngine(nullptr);
        m_pool = ST_CANDIDATE_POOL();
        return;
    }
    if (!m_task.FolderCollection && m_pool.Folders.size() >= 2)
        SearchAcrossFolders(row);
    SetEngine(nullptr);
    m_reporter.SetProgressStatus(row, QStringLiteral("Done"), RUN_COLOUR_BRIGHT_GREEN);
    m_pool = ST_CANDIDATE_POOL();
}

void CRunDriver::SearchAcrossFolders(int row)
{
    const int n = int(m_pool.ItemEntryIds.size());
    // For every pooled item, the next later one with the same fingerprint word (-1 for none).
    QList<int> nextSame(n, -1);
    {
        QHash<quint32, int> lastSeen;
        for (int k = n - 1; k >= 0; --k)
        {
            const auto it = lastSeen.constFind(m_pool.ChecksumXors.at(k));
            if (it != lastSeen.constEnd())
                nextSame[k] = it.value();
            lastSeen.insert(m_pool.ChecksumXors.at(k), k);
        }
    }

    int counter = 0;
    QSet<int> handled;
    qint64 s = 100;
    for (int a = 0; a < n; ++a)
    {
        m_reporter.SetProgressPercent(int(s / n));
        s += 100;
        if (StopRequested())
            break;
        m_reporter.SetProgressStatus(row, QStringLiteral("Processing (%1 of %2)").arg(a).arg(n), RUN_COLOUR_BLUE);
        if (handled.contains(a))
            continue;
        const ST_LIST_SATORE* ownerA = m_pool.Owners.at(a);
        for (int b = nextSame.at(a); b >= 0 && !StopRequested(); b = nextSame.at(b))
        {
            const ST_LIST_SATORE* ownerB = m_pool.Owners.at(b);
            if (m_pool.ItemEntryIds.at(a) == m_pool.ItemEntryIds.at(b) ||
                m_pool.Subjects.at(a) != m_pool.Subjects.at(b) ||
                m_pool.SenderEmails.at(a) != m_pool.SenderEmails.at(b) ||
                !(m_pool.Checksums.at(a) == m_pool.Checksums.at(b)) ||
                ownerA->FolderEntryId == ownerB->FolderEntryId)
                continue;
            if (m_engine->CompareAcrossFolders(m_pool.ItemEntryIds.at(a), ownerA->StoreId, m_pool.ItemEntryIds.at(b),
                                               ownerB->StoreId, counter, ownerA->FolderPath, ownerB->FolderPath,
                                               ownerA->FolderEntryId, ownerB->FolderEntryId, ownerA->StoreName,
                                               ownerB->StoreName))
                handled.insert(b);
        }
    }
}
