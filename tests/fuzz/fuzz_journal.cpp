// Run journals as a crash or a damaged disk leaves them: the reader takes any lines, and undo works
// through whatever it read over a real Maildir store without failing.
//
// Input: the journal of run kRunId, then the journals of later runs (undo runs that took it back, or
// were cut short doing so), each after a line "@@"; "@STORE@" stands for the store's id. Every input
// starts from the same store and quarantine. With QUORVEL_FUZZ_JOURNAL_SEEDS set to a folder, the target
// instead writes journals of real runs over that store there, as seeds.

#include "FuzzSupport.h"

#include "mailstore/backend/CStoreError.h"
#include "mailstore/journal/CJournalFile.h"
#include "mailstore/journal/CJournalledStore.h"
#include "mailstore/journal/CRunJournal.h"
#include "mailstore/journal/CRunUndo.h"
#include "mailstore/maildir/CMaildirStore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>

namespace
{
const QString kRunId = QStringLiteral("20240304T120000Z-f00d");
const QByteArray kSeparator = "\n@@\n";

// The id of the n-th journal of an input (kRunId first).
QString RunIdOf(qsizetype n)
{
    return n == 0 ? kRunId : QStringLiteral("20240304T13%1Z-f00d").arg(n % 10000, 4, 10, QLatin1Char('0'));
}
QString s_storeId;

QString StoreRoot()
{
    return FuzzSupport::PrivateFolder() + QStringLiteral("/Maildir");
}

QByteArray Mail(const QByteArray& subject, const QByteArray& body)
{
    return "From: Ann Example <ann@example.org>\nTo: Bob <bob@example.org>\n"
           "Date: Mon, 04 Mar 2024 10:20:30 +0000\nMessage-ID: <" +
           subject.toHex() + "@example.org>\nSubject: " + subject + "\n\n" + body;
}

struct ST_FIXTURE_MAIL
{
    const char* Folder;
    const char* File;
    QByteArray Data;
};

QList<ST_FIXTURE_MAIL> FixtureMails()
{
    const QByteArray dup = Mail("Quarterly figures", "Hello.\n");
    return {{"", "cur/1.kept.host:2,S", dup},
            {"", "new/2.new.host", dup},
            {"", "cur/3.flagged.host:2,FS", dup},
            {".Work", "cur/4.kept.host:2,S", Mail("Plan", "Text.\r\n")},
            {".Work", "cur/5.dup.host:2,R", Mail("Plan", "Text.\r\n")}};
}

QString Hash(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// The store, and a quarantine for run kRunId holding a copy of each message as a delete keeps it.
void MakeFixture()
{
    QDir(StoreRoot()).removeRecursively();
    QDir(CRunJournal::JournalFolder()).removeRecursively();
    const QString quarantine = CRunJournal::QuarantineFolderOf(kRunId);
    FUZZ_CHECK(QDir().mkpath(quarantine));
    for (const char* folder : {"", ".Work"})
    {
        for (const char* sub : {"cur", "new", "tmp"})
            FUZZ_CHECK(QDir().mkpath(StoreRoot() + QLatin1Char('/') + QLatin1String(folder) +
                                     QLatin1Char('/') + QLatin1String(sub)));
    }
    const QDateTime stored(QDate(2024, 3, 4), QTime(12, 0));
    for (const ST_FIXTURE_MAIL& mail : FixtureMails())
    {
        const QString path = StoreRoot() + QLatin1Char('/') + QLatin1String(mail.Folder) + QLatin1Char('/') +
                             QLatin1String(mail.File);
        FuzzSupport::WriteFile(path, mail.Data);
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::ReadWrite));
        file.setFileTime(stored, QFileDevice::FileModificationTime);
        FuzzSupport::WriteFile(
            quarantine + QLatin1Char('/') + Hash(mail.Data).left(16) + QStringLiteral("-1.eml"), mail.Data);
    }
}

void Setup()
{
    const QString profile = FuzzSupport::PrivateFolder() + QStringLiteral("/profile.ini");
    FuzzSupport::WriteFile(profile, "[store1]\nname=Mailbox\ntype=maildir\nlayout=maildir++\npath=" +
                                        QFile::encodeName(StoreRoot()) + "\n");
    qputenv("QUORVEL_PROFILE", QFile::encodeName(profile));
    MakeFixture();
    s_storeId = CMaildirStore(QStringLiteral("Mailbox"), StoreRoot()).StoreId();
}

// Journals of real runs over the fixture: every kind of change, one run taken back, one cut short.
void WriteSeeds(const QString& folder)
{
    // The journals of the runs as one input, named as the target names them.
    const auto save = [&](const QStringList& runIds, const QString& name)
    {
        QStringList journals;
        for (const QString& runId : runIds)
            journals.append(QString::fromUtf8(FuzzSupport::ReadFile(CRunJournal::PathOf(runId))));
        QString text = journals.join(QString::fromLatin1(kSeparator));
        text.replace(s_storeId, QStringLiteral("@STORE@"));
        for (qsizetype n = 0; n < runIds.size(); ++n)
            text.replace(runIds[n], RunIdOf(n));
        static const QRegularExpression quarantined(QStringLiteral("\"([0-9a-f]{16})-[0-9a-f]+\\.eml\""));
        text.replace(quarantined, QStringLiteral("\"\\1-1.eml\""));
        FuzzSupport::WriteFile(folder + QLatin1Char('/') + name, text.toUtf8());
    };
    QString error;
    std::shared_ptr<CRunJournal> journal = CRunJournal::Create(QStringLiteral("Tidy"), {}, &error);
    FUZZ_CHECK(journal);
    {
        CJournalledStore store(std::make_unique<CMaildirStore>(QStringLiteral("Mailbox"), StoreRoot()),
                               journal);
        FUZZ_CHECK(store.LockForChanges(&error));
        const QString dups = store.CreateFolder(store.RootFolderId(), QStringLiteral("Dups"));
        store.SetFlags(QStringLiteral("."), QStringLiteral("3.flagged.host"), false, false);
        store.SetAnswered(QStringLiteral(".Work"), QStringLiteral("5.dup.host"), false);
        store.SetHeaders(QStringLiteral(".Work"), QStringLiteral("4.kept.host"),
                         {{"Subject", "Plan (copy)"}, {"X-Dup", QByteArray()}});
        store.CopyMessage(QStringLiteral("."), QStringLiteral("1.kept.host"), dups);
        store.MoveMessage(QStringLiteral("."), QStringLiteral("2.new.host"), dups);
        store.DeleteMessage(QStringLiteral(".Work"), QStringLiteral("5.dup.host"));
        store.DeleteMessage(QStringLiteral("."), QStringLiteral("3.flagged.host"));
    }
    const QString runId = journal->Id();
    journal.reset();
    save({runId}, QStringLiteral("run.jsonl"));
    const ST_UNDO_RESULT undone = CRunUndo::Undo(runId);
    FUZZ_CHECK(undone.Succeeded());
    save({runId, undone.UndoRunId}, QStringLiteral("undone.jsonl"));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Setup();
    const QByteArray seeds = qgetenv("QUORVEL_FUZZ_JOURNAL_SEEDS");
    if (!seeds.isEmpty())
    {
        WriteSeeds(QFile::decodeName(seeds));
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MakeFixture();
    QByteArray input = FuzzSupport::Bytes(data, size);
    input.replace("@STORE@", s_storeId.toUtf8());
    qsizetype start = 0;
    for (qsizetype n = 0; start <= input.size(); ++n)
    {
        qsizetype end = input.indexOf(kSeparator, start);
        if (end < 0)
            end = input.size();
        FuzzSupport::WriteFile(CRunJournal::PathOf(RunIdOf(n)), input.mid(start, end - start + 1));
        start = end + kSeparator.size();
    }

    const CJournalFile read = CJournalFile::Read(kRunId);
    FUZZ_CHECK(read.Exists());
    FUZZ_CHECK(read.ChangeCount() <= read.Changes().size());
    for (const ST_JOURNAL_CHANGE& change : read.Changes())
        FUZZ_CHECK(change.Seq > 0 && change.Line >= 1);

    const ST_UNDO_RESULT result = CRunUndo::Undo(kRunId);
    FUZZ_CHECK(!result.UnknownRun);
    return 0;
}
