// Writes of a message of several megabytes through the journal: a header rewrite, a copy and a delete,
// alone and in a batch. The message's body is copied from its file a piece at a time; every byte must
// arrive, the size fields of the file name must tell the new content, and the digests the journal
// records must be those of the files on disk.

#include "MaildirTestTree.h"

#include "base/Sha256.h"
#include "mailstore/backend/CHeaderBlock.h"
#include "mailstore/journal/CJournalledStore.h"
#include "mailstore/journal/CRunJournal.h"
#include "mailstore/maildir/CMaildirStore.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace MaildirTestTree;

namespace
{
const QString kInbox = QStringLiteral(".");
const QString kTarget = QStringLiteral("Target");
constexpr qsizetype kMiB = 1024 * 1024;

// Headers in LF, a body of 3 MiB and a bit: every byte value, CR LF and bare LF lines, a CR LF pair
// split across the first 1 MiB boundary of the body and a bare LF right after the second one.
QByteArray LargeMessage()
{
    QByteArray body;
    body.reserve(3 * kMiB + 100);
    for (qsizetype i = 0; body.size() < 3 * kMiB + 77; ++i)
    {
        body += char(i % 256);
        if (i % 61 == 0)
            body += "\r\n";
        else if (i % 67 == 0)
            body += '\n';
    }
    body[kMiB - 1] = '\r';
    body[kMiB] = '\n';
    body[2 * kMiB - 1] = 'x';
    body[2 * kMiB] = '\n';
    return "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: The large one\n"
           "X-Message-Flag: old\nMessage-ID: <large@example.org>\n\n" +
           body;
}

// The size with every line ended by CR LF.
qint64 CrLfSize(const QByteArray& data)
{
    qint64 size = data.size();
    for (qsizetype k = 0; k < data.size(); ++k)
    {
        if (data[k] == '\n' && (k == 0 || data[k - 1] != '\r'))
            ++size;
    }
    return size;
}

QString Sha256(const QByteArray& data)
{
    return QString::fromLatin1(CSha256::HexOf(data));
}
} // namespace

class tst_MaildirLargeWrites : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_state.isValid());
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_state.path()));
    }

    void writesThroughTheJournal_data()
    {
        QTest::addColumn<QString>("operation"); // rewrite, rewrite twice, copy, rewrite and copy, delete
        QTest::addColumn<bool>("batched");
        for (const char* operation : {"rewrite", "rewrite twice", "copy", "rewrite and copy", "delete"})
        {
            for (const bool batched : {false, true})
            {
                if (QByteArray(operation) == "delete" && batched)
                    continue; // a delete never waits in a batch
                QTest::newRow(qPrintable(QStringLiteral("%1%2").arg(
                    QLatin1String(operation), batched ? QStringLiteral(" in a batch") : QString())))
                    << QString::fromLatin1(operation) << batched;
            }
        }
    }
    void writesThroughTheJournal()
    {
        QFETCH(QString, operation);
        QFETCH(bool, batched);
        QTemporaryDir dir;
        QVERIFY(MakeMaildir(dir.path()));
        QVERIFY(MakeMaildir(dir.path() + QLatin1Char('/') + kTarget));
        const QByteArray original = LargeMessage();
        const QString id = QStringLiteral("1600000000.M1P1.host");
        QVERIFY(WriteFile(
            dir.path() +
                QStringLiteral("/cur/%1,S=%2,W=%3:2,S").arg(id).arg(original.size()).arg(CrLfSize(original)),
            original, 1600000000));

        QString error;
        const std::shared_ptr<CRunJournal> journal = CRunJournal::Create(QStringLiteral("T"), {}, &error);
        QVERIFY2(journal, qPrintable(error));
        CJournalledStore store(
            std::make_unique<CMaildirStore>(QStringLiteral("S"), dir.path(), CMaildirStore::ELayout::Nested),
            journal);
        QCOMPARE(store.ListMessages(kInbox).size(), 1);
        if (batched)
            QVERIFY(store.StartBatch(ST_WRITE_BATCH()));

        // Each change with the content it finds and the content it leaves (none for a delete).
        QList<QPair<QByteArray, QByteArray>> changes;
        QByteArray expected = original;
        QString copyId;
        if (operation.startsWith(QLatin1String("rewrite")))
        {
            QList<QList<ST_BACKEND_HEADER>> edits{{{"X-Message-Flag", "This message is duplicate"}}};
            if (operation == QLatin1String("rewrite twice"))
                edits.append(QList<ST_BACKEND_HEADER>{{"Expiry-Date", "Tue, 2 Jan 2024 00:00:00 +0000"}});
            for (const QList<ST_BACKEND_HEADER>& edit : edits)
            {
                store.SetHeaders(kInbox, id, edit);
                const QByteArray before = expected;
                expected = CHeaderBlock::SetFields(expected, edit);
                changes.append({before, expected});
                // An open batch answers with the new content before it is in place.
                QCOMPARE(store.ReadMessage(kInbox, id), expected);
            }
        }
        if (operation.endsWith(QLatin1String("copy")))
        {
            copyId = store.CopyMessage(kInbox, id, kTarget);
            changes.append({expected, expected});
        }
        if (operation == QLatin1String("delete"))
        {
            store.DeleteMessage(kInbox, id);
            changes.append({expected, QByteArray()});
        }
        if (batched)
            store.EndBatch();

        // The files: the message as expected with true size fields, the copy the same bytes.
        const QStringList inbox = Names(dir.path(), "cur");
        if (operation == QLatin1String("delete"))
            QCOMPARE(inbox, QStringList());
        else
        {
            QCOMPARE(inbox.size(), 1);
            QCOMPARE(ReadFile(dir.path() + QStringLiteral("/cur/") + inbox.first()), expected);
            QCOMPARE(inbox.first(),
                     QStringLiteral("%1,S=%2,W=%3:2,S").arg(id).arg(expected.size()).arg(CrLfSize(expected)));
        }
        const QMap<QString, QByteArray> files = MessageFiles(dir.path());
        QCOMPARE(files.size(), operation.endsWith(QLatin1String("copy")) ? 2 : inbox.size());
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY2(it.value() == expected, qPrintable(it.key()));
        QCOMPARE(Names(dir.path(), "tmp"), QStringList());

        // The journal: each change's state before is the content it found, its state after the
        // content it left (in a batch rewritten twice, the first one only for a moment); a deleted
        // message is kept whole in the quarantine.
        qsizetype begins = 0;
        qsizetype dones = 0;
        for (const QJsonObject& record : JournalRecords(journal->Id()))
        {
            const QString type = record.value(QStringLiteral("type")).toString();
            QVERIFY2(type != QLatin1String("failed"),
                     qPrintable(record.value(QStringLiteral("error")).toString()));
            const qint64 seq = record.value(QStringLiteral("seq")).toInteger();
            if (type != QLatin1String("begin") && type != QLatin1String("done"))
                continue;
            QVERIFY(seq >= 1 && seq <= changes.size());
            const auto& [found, left] = changes.at(seq - 1);
            if (type == QLatin1String("begin"))
            {
                ++begins;
                const QJsonObject before = record.value(QStringLiteral("before")).toObject();
                QCOMPARE(before.value(QStringLiteral("size")).toInteger(), qint64(found.size()));
                QCOMPARE(before.value(QStringLiteral("sha256")).toString(), Sha256(found));
                if (operation == QLatin1String("delete"))
                {
                    const QString kept = CRunJournal::QuarantineFolderOf(journal->Id()) + QLatin1Char('/') +
                                         record.value(QStringLiteral("quarantine")).toString();
                    QCOMPARE(ReadFile(kept), original);
                }
                continue;
            }
            ++dones;
            QCOMPARE(record.value(QStringLiteral("item")).toString(),
                     record.value(QStringLiteral("folder")).toString() == kTarget ? copyId : id);
            if (left.isNull())
                continue;
            const QJsonObject after = record.value(QStringLiteral("after")).toObject();
            QCOMPARE(after.value(QStringLiteral("size")).toInteger(), qint64(left.size()));
            QCOMPARE(after.value(QStringLiteral("sha256")).toString(), Sha256(left));
        }
        QCOMPARE(begins, changes.size());
        QCOMPARE(dones, changes.size());
    }

private:
    QTemporaryDir m_state;
};

QTEST_APPLESS_MAIN(tst_MaildirLargeWrites)
#include "tst_MaildirLargeWrites.moc"
