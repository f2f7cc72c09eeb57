#include "mailstore/maildir/CMaildirIndex.h"

#include <QHash>
#include <QRandomGenerator>
#include <QTest>

namespace
{
ST_MAILDIR_FILE MakeFile(quint32 n, QRandomGenerator& random)
{
    ST_MAILDIR_FILE file;
    file.SubDir = random.bounded(2) ? "cur" : "new";
    // Names with and without an id in front, with flags, and some that are not UTF-8.
    file.Name = "17000" + QByteArray::number(n) + ".M1P2Q3.host";
    if (random.bounded(4) == 0)
        file.Name += ",S=" + QByteArray::number(random.bounded(100000));
    if (random.bounded(8) == 0)
        file.Name += "\xff\xfe";
    if (file.SubDir == "cur")
        file.Name += ":2,S";
    file.Dev = dev_t(1 + random.bounded(2));
    file.Ino = ino_t(random.generate64());
    file.Size = off_t(random.bounded(1 << 20));
    file.Time = {time_t(random.bounded(2000000000)), long(random.bounded(1000000000))};
    return file;
}

bool SameFile(const ST_MAILDIR_FILE& a, const ST_MAILDIR_FILE& b)
{
    return a.SubDir == b.SubDir && a.Name == b.Name && a.Dev == b.Dev && a.Ino == b.Ino && a.Size == b.Size &&
           a.Time.tv_sec == b.Time.tv_sec && a.Time.tv_nsec == b.Time.tv_nsec;
}

// Every id of the model is found with its file, the index holds nothing else, and ids the model
// lacks are not found.
void Check(const CMaildirIndex& index, const QHash<QString, ST_MAILDIR_FILE>& model)
{
    QCOMPARE(index.Count(), model.size());
    for (auto it = model.cbegin(); it != model.cend(); ++it)
    {
        const CMaildirIndex::Pos pos = index.Find(it.key());
        QVERIFY2(pos != CMaildirIndex::kNone, qPrintable(it.key()));
        QCOMPARE(index.Id(pos), it.key());
        QVERIFY(index.IsSame(pos, *it));
        QVERIFY(SameFile(index.File(pos), *it));
        QVERIFY(!index.Contains(it.key() + QLatin1Char('+')));
    }
    qsizetype live = 0;
    for (CMaildirIndex::Pos pos = 0; pos < index.End(); ++pos)
    {
        if (!index.IsLive(pos))
            continue;
        ++live;
        QVERIFY(model.contains(index.Id(pos)));
    }
    QCOMPARE(live, model.size());
}
} // namespace

class tst_CMaildirIndex : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Binding, rebinding and forgetting ids in a long random run answers as a hash table does,
    // through the table's growth and its compactions; a copy taken on the way keeps what it held.
    void answersAsAHashTable()
    {
        QRandomGenerator random(7);
        CMaildirIndex index;
        QHash<QString, ST_MAILDIR_FILE> model;
        CMaildirIndex snapshot;
        QHash<QString, ST_MAILDIR_FILE> snapshotModel;
        const quint32 ids = 6000;
        for (int step = 0; step < 60000; ++step)
        {
            const quint32 n = random.bounded(ids);
            // An id that begins its file name, and one that does not (marked, or other text).
            const QString id = n % 3 == 0   ? QStringLiteral("17000%1.M1P2Q3.host").arg(n)
                               : n % 3 == 1 ? QStringLiteral("17000%1.M1P2Q3.host,I=%2").arg(n).arg(n * 7)
                                            : QStringLiteral("Grüße-%1\uFFFD").arg(n);
            if (random.bounded(3) == 0)
            {
                index.Remove(id);
                model.remove(id);
            }
            else
            {
                const ST_MAILDIR_FILE file = MakeFile(n, random);
                index.Insert(id, file);
                model.insert(id, file);
            }
            if (step == 20000)
            {
                snapshot = index;
                snapshotModel = model;
            }
            if (step % 10000 == 9999)
                Check(index, model);
        }
        Check(index, model);
        Check(snapshot, snapshotModel);
        // A text that is not well-formed names nothing, even where its UTF-8 would name an id.
        index.Insert(QStringLiteral("a\uFFFD"), MakeFile(1, random));
        QVERIFY(index.Contains(QStringLiteral("a\uFFFD")));
        QVERIFY(!index.Contains(QString(QStringLiteral("a")) + QChar(0xD800)));
        index.Clear();
        Check(index, {});
    }
};

QTEST_GUILESS_MAIN(tst_CMaildirIndex)
#include "tst_CMaildirIndex.moc"
