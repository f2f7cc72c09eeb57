// The whole program (quorvel-cli) over a Maildir store that holds something hostile or unlucky beside
// ordinary duplicates: each row says what is planted and what must come of the run.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct ST_RESULT
{
    int exitCode = -1;
    QString out;
    QString err;
    long maxRssKb = 0; // the run's peak resident size
};

// What an entry of the tree is, without following it: its type, inode, size, time and link target.
QString Describe(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("missing");
    return QStringLiteral("%1 %2 %3 %4 %5 %6")
        .arg(st.st_mode, 0, 8)
        .arg(st.st_ino)
        .arg(st.st_size)
        .arg(st.st_mtim.tv_sec)
        .arg(st.st_mtim.tv_nsec)
        .arg(QFile::symLinkTarget(path));
}

bool WriteFile(const QString& path, const QByteArray& data, qint64 stamp)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return false;
    file.close();
    const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

QByteArray Mail(const QByteArray& id, const QByteArray& extraHeader, const QByteArray& body)
{
    return "From: Ann Example <ann@example.org>\nTo: Bob <bob@example.org>\n"
           "Date: Mon, 04 Mar 2024 10:00:00 +0000\nMessage-ID: <" +
           id + "@example.org>\nSubject: Quarterly report\n" + extraHeader + "\n" + body;
}

// The mails of a store by content (a hash of each file) and folder, file names left out.
QStringList Contents(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString sub = info.dir().dirName();
        if (info.isSymLink() || !info.isFile() ||
            (sub != QLatin1String("cur") && sub != QLatin1String("new")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        out << QDir(root).relativeFilePath(info.dir().path()) + QLatin1Char(' ') +
                   QString::fromLatin1(hash.result().toHex().left(16));
    }
    out.sort();
    return out;
}
} // namespace

class TestHostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void hostileEntries_data();
    void hostileEntries();
    void readOnlyStore_data();
    void readOnlyStore();
    void largeMessages_data();
    void largeMessages();
    void reportFolders_data();
    void reportFolders();

private:
    ST_RESULT Run(const QStringList& args);
    bool MakeStore();
    QString Store() const { return m_dir->path() + QStringLiteral("/Maildir"); }
    qsizetype TrashCount() const
    {
        return QDir(Store() + QStringLiteral("/.Trash/cur")).entryList(QDir::Files).size() +
               QDir(Store() + QStringLiteral("/.Trash/new")).entryList(QDir::Files).size();
    }

    QTemporaryDir* m_dir = nullptr;
};

void TestHostile::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    QVERIFY(MakeStore());
    QFile profile(m_dir->filePath(QStringLiteral("profile.ini")));
    QVERIFY(profile.open(QIODevice::WriteOnly));
    profile.write("[store1]\nname=Mailbox\ntype=maildir\npath=" + QFile::encodeName(Store()) +
                  "\nlayout=maildir++\n");
    profile.close();
    const ST_RESULT made =
        Run({QStringLiteral("create"), QStringLiteral("T"), QStringLiteral("--description"),
             QStringLiteral("Trash the copies"), QStringLiteral("--folder"),
             QStringLiteral("Mailbox\\Inbox\\"), QStringLiteral("--action"), QStringLiteral("trash")});
    QVERIFY2(made.exitCode == 0, qPrintable(made.err));
}

void TestHostile::cleanup()
{
    if (m_dir)
        QProcess::execute(QStringLiteral("chmod"),
                          {QStringLiteral("-R"), QStringLiteral("u+rwX"), m_dir->path()});
    delete m_dir;
    m_dir = nullptr;
}

// A Maildir++ store: in the inbox three copies of one mail (two are duplicates) and one single mail.
bool TestHostile::MakeStore()
{
    for (const char* folder : {"", "/.Trash"})
        for (const char* sub : {"/cur", "/new", "/tmp"})
            if (!QDir().mkpath(Store() + QLatin1String(folder) + QLatin1String(sub)))
                return false;
    const QByteArray copy = Mail("q1", "", "The numbers are attached.\n");
    return WriteFile(Store() + QStringLiteral("/cur/1700000001.a.host:2,S"), copy, 1700000001) &&
           WriteFile(Store() + QStringLiteral("/cur/1700000002.b.host:2,S"), copy, 1700000002) &&
           WriteFile(Store() + QStringLiteral("/new/1700000003.c.host"), copy, 1700000003) &&
           WriteFile(Store() + QStringLiteral("/cur/1700000004.d.host:2,"),
                     Mail("single", "", "Shall we meet at noon?\n"), 1700000004);
}

ST_RESULT TestHostile::Run(const QStringList& args)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVEL_HOME"), m_dir->filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("QUORVEL_PROFILE"), m_dir->filePath(QStringLiteral("profile.ini")));
    env.insert(QStringLiteral("QUORVEL_SETTINGS"), m_dir->filePath(QStringLiteral("quorvel.ini")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir->filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir->filePath(QStringLiteral("cache")));
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    ST_RESULT result;
    process.start(QStringLiteral(QUORVEL_CLI_PATH), args);
    // A hang (a FIFO opened, a device read) ends the wait; the time itself is not asserted.
    if (!process.waitForFinished(10 * 60 * 1000))
    {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // The peak of the largest child waited for: the runs of other rows are no larger than this one's.
    struct rusage usage;
    if (::getrusage(RUSAGE_CHILDREN, &usage) == 0)
        result.maxRssKb = usage.ru_maxrss;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Things that are no messages, planted among the messages of the inbox under message names: the run
// opens none in a way that can hang, leaves each exactly as it was and still deals with the copies.
void TestHostile::hostileEntries_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("entry"); // relative to the store
    QTest::newRow("fifo in cur") << "fifo"
                                 << "cur/1800000000.fifo.host:2,S";
    QTest::newRow("fifo in new") << "fifo"
                                 << "new/1800000000.fifo.host";
    QTest::newRow("socket") << "socket"
                            << "cur/1800000001.sock.host:2,S";
    QTest::newRow("device node") << "device"
                                 << "cur/1800000002.dev.host:2,S";
    QTest::newRow("link to a device") << "link:/dev/zero"
                                      << "cur/1800000003.zero.host:2,S";
    QTest::newRow("link to a fifo outside") << "link:FIFO"
                                            << "new/1800000003.fifo.host";
    // Followed, it would be a third duplicate of the inbox's mail and be moved out of its place.
    QTest::newRow("link to a copy outside the store") << "link:OUTSIDE"
                                                      << "cur/1800000004.out.host:2,S";
    QTest::newRow("link to a message of the folder") << "link:1700000001.a.host:2,S"
                                                     << "cur/1800000005.in.host:2,S";
    QTest::newRow("link loop") << "link:1800000006.loop.host:2,S"
                               << "cur/1800000006.loop.host:2,S";
    QTest::newRow("directory named like a message") << "dir"
                                                    << "cur/1800000007.dir.host:2,S";
    QTest::newRow("directory named like a folder's cur") << "dir"
                                                         << ".Trash/cur/1800000008.dir.host:2,S";
}

void TestHostile::hostileEntries()
{
    QFETCH(QString, kind);
    QFETCH(QString, entry);
    const QString path = Store() + QLatin1Char('/') + entry;
    const QString outside = m_dir->filePath(QStringLiteral("outside"));
    QVERIFY(WriteFile(outside, Mail("q1", "", "The numbers are attached.\n"), 1600000000));
    const QString fifo = m_dir->filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QLatin1String("socket"))
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (size_t(name.size()) >= sizeof(address.sun_path))
            QSKIP("the temporary folder's path is too long for a socket");
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    else if (kind == QLatin1String("device"))
    {
        if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, makedev(1, 5)) != 0)
            QSKIP("making a device node needs root; the link to /dev/zero stands in");
    }
    else if (kind == QLatin1String("dir"))
        QVERIFY(QDir().mkpath(path));
    else
    {
        QString target = kind.mid(5);
        if (target == QLatin1String("OUTSIDE"))
            target = outside;
        else if (target == QLatin1String("FIFO"))
            target = fifo;
        QVERIFY(QFile::link(target, path));
    }
    const QString planted = Describe(path);
    const QString outsideBefore = Describe(outside);

    const ST_RESULT run = Run({QStringLiteral("run"), QStringLiteral("T")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QCOMPARE(Describe(path), planted);
    QCOMPARE(Describe(outside), outsideBefore);
    QCOMPARE(Describe(fifo).section(QLatin1Char(' '), 0, 0), QStringLiteral("10600"));
    // The two duplicates went to the trash; the kept copy and the single mail stayed.
    QCOMPARE(TrashCount(), 2);
    QVERIFY(QFileInfo::exists(Store() + QStringLiteral("/cur/1700000001.a.host:2,S")));
    QVERIFY(QFileInfo::exists(Store() + QStringLiteral("/cur/1700000004.d.host:2,")));
}

// Read-only parts of a store: what cannot be changed is left whole with a message that says why, the
// rest is done. Root may write anywhere, so the rows skip for root (run them as another user).
void TestHostile::readOnlyStore_data()
{
    QTest::addColumn<QStringList>("readOnly"); // relative to the store; a trailing "*" takes its files
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("trashed");
    QTest::newRow("read-only cur folder")
        << QStringList{QStringLiteral("cur")} << 1 << "cannot replace it: Permission denied" << 1;
    QTest::newRow("read-only message files")
        << QStringList{QStringLiteral("cur/*"), QStringLiteral("new/*")} << 0 << QString() << 2;
    QTest::newRow("read-only Trash") << QStringList{QStringLiteral(".Trash/cur"),
                                                    QStringLiteral(".Trash/new"),
                                                    QStringLiteral(".Trash/tmp")}
                                     << 1 << "cannot move it: Permission denied" << 0;
}

void TestHostile::readOnlyStore()
{
    QFETCH(QStringList, readOnly);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(int, trashed);
    if (::geteuid() == 0)
        QSKIP("root may write in read-only files and folders; run as another user to check these");
    QStringList paths;
    for (const QString& entry : readOnly)
    {
        if (!entry.endsWith(QLatin1Char('*')))
            paths << Store() + QLatin1Char('/') + entry;
        else
            for (const QString& name :
                 QDir(Store() + QLatin1Char('/') + entry.chopped(2)).entryList(QDir::Files))
                paths << Store() + QLatin1Char('/') + entry.chopped(1) + name;
    }
    for (const QString& path : paths)
        QVERIFY(::chmod(QFile::encodeName(path).constData(), QFileInfo(path).isDir() ? 0555 : 0444) == 0);

    const ST_RESULT run = Run({QStringLiteral("run"), QStringLiteral("T")});
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
    QVERIFY2(message.isEmpty() || run.out.contains(message), qPrintable(run.out));
    QCOMPARE(TrashCount(), qsizetype(trashed));
    // Every mail is still there, in the inbox or the trash, and nothing was made writable.
    QCOMPARE(Contents(Store()).size(), 4);
    for (const QString& path : paths)
        if (QFileInfo::exists(path))
            QVERIFY(!QFileInfo(path).isWritable());
}

// Large messages are read with bounded memory: the run's peak stays within a bound far below what
// holding one copy of the message would take. Two copies are found (and the duplicate moved); two
// that differ in one byte are not taken for copies. The 200 MB rows preview, but for one that flags
// the copy: its header is rewritten, the body copied from the old file to the new one in pieces.
void TestHostile::largeMessages_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("body"); // lines: text lines in memory; sparse: a hole; base64: an attachment
    QTest::addColumn<qint64>("bodyBytes");
    QTest::addColumn<bool>("differ"); // the second copy has one byte of its body changed
    QTest::addColumn<long>("boundKb");
    QTest::addColumn<QString>("found");  // a preview's progress row of the inbox; empty: a run that acts
    QTest::addColumn<QString>("action"); // what a run that acts does to the copies
    constexpr qint64 k200Mb = qint64(200) * 1024 * 1024;
    const QString inbox = QStringLiteral("Mailbox\\Inbox\\\t");
    // The rows of 200 MB come first: the peak measured is that of the largest run so far.
    const QString trash = QStringLiteral("trash");
    QTest::newRow("200 MB text body") << QByteArray() << "sparse" << k200Mb << false << long(64 * 1024)
                                      << inbox + QStringLiteral("Done\t3") << trash;
    QTest::newRow("200 MB text bodies one byte apart")
        << QByteArray() << "sparse" << k200Mb << true << long(64 * 1024) << inbox + QStringLiteral("Done\t2")
        << trash;
    QTest::newRow("200 MB base64 attachment")
        << QByteArray() << "base64" << k200Mb << false << long(64 * 1024) << inbox + QStringLiteral("Done\t3")
        << trash;
    // Alike by the task's criteria, but the content check of a removing action leaves it alone.
    QTest::newRow("200 MB base64 attachments one byte apart")
        << QByteArray() << "base64" << k200Mb << true << long(64 * 1024)
        << inbox + QStringLiteral("Done: 1 left unchanged (attachments differ)\t3") << trash;
    QTest::newRow("200 MB text body flagged") << QByteArray() << "sparse" << k200Mb << false
                                              << long(64 * 1024) << QString() << QStringLiteral("flag");
    QTest::newRow("1 MB header line")
        << QByteArray("X-Long: " + QByteArray(1024 * 1024, 'y') + '\n') << "lines" << qint64(100) << false
        << long(128 * 1024) << QString() << trash;
}

void TestHostile::largeMessages()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, body);
    QFETCH(qint64, bodyBytes);
    QFETCH(bool, differ);
    QFETCH(long, boundKb);
    QFETCH(QString, found);
    QFETCH(QString, action);
#if defined(__SANITIZE_ADDRESS__)
    // Minutes a row under the sanitizer, which could not judge the memory bound anyway.
    if (bodyBytes > 100 * 1024 * 1024)
        QSKIP("a 200 MB message is left to the build without the sanitizer");
#endif
    const QString first = Store() + QStringLiteral("/cur/1750000001.l1.host:2,S");
    const QString second = Store() + QStringLiteral("/cur/1750000002.l2.host:2,S");
    qint64 changeAt = 0;
    if (body == QLatin1String("lines"))
    {
        QByteArray text;
        const QByteArray line(76, 'A');
        text.reserve(bodyBytes + 80);
        while (text.size() < bodyBytes)
            text += line + '\n';
        QVERIFY(WriteFile(first, Mail("large", header, text), 1750000001));
    }
    else
    {
        // Written once, a piece at a time (a text body as a hole in a sparse file), then copied by
        // the kernel: the test itself never holds the message.
        QFile file(first);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (body == QLatin1String("sparse"))
        {
            QVERIFY(file.write(Mail("large", header, "The long letter begins.\n")) > 0);
            changeAt = file.pos() + bodyBytes / 2;
            QVERIFY(file.resize(file.pos() + bodyBytes));
            QVERIFY(file.seek(file.size()));
            QVERIFY(file.write("The long letter ends.\n") > 0);
        }
        else
        {
            QVERIFY(
                file.write(Mail("large",
                                header + "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n",
                                "--b\nContent-Type: text/plain\n\nThe file is attached.\n--b\n"
                                "Content-Type: application/octet-stream; name=\"big.bin\"\n"
                                "Content-Disposition: attachment; filename=\"big.bin\"\n"
                                "Content-Transfer-Encoding: base64\n\n")) > 0);
            QByteArray block;
            for (int i = 0; i < 57 * 1024; ++i)
                block += char(i * 7919 % 251);
            const QByteArray lines = block.toBase64();
            QByteArray encoded;
            for (qsizetype i = 0; i < lines.size(); i += 76)
                encoded += lines.mid(i, 76) + '\n';
            changeAt = file.pos() + bodyBytes / 2;
            for (qint64 written = 0; written < bodyBytes; written += encoded.size())
                QVERIFY(file.write(encoded) == encoded.size());
            QVERIFY(file.write("--b--\n") > 0);
        }
        file.close();
        QVERIFY(QFile::copy(first, second));
        const struct timespec times[2] = {{1750000001, 0}, {1750000001, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(first).constData(), times, 0), 0);
    }
    if (body == QLatin1String("lines"))
        QVERIFY(QFile::copy(first, second));
    if (differ)
    {
        // A letter or a base64 digit becomes another one, so the message stays well formed.
        QFile copy(second);
        QVERIFY(copy.open(QIODevice::ReadWrite));
        char c = '\n';
        for (--changeAt; c == '\n';)
        {
            QVERIFY(copy.seek(++changeAt));
            QVERIFY(copy.getChar(&c));
        }
        QVERIFY(copy.seek(changeAt));
        QVERIFY(copy.putChar(c == 'A' ? 'B' : 'A'));
    }
    const struct timespec later[2] = {{1750000002, 0}, {1750000002, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(second).constData(), later, 0), 0);

    if (action != QLatin1String("trash"))
    {
        const ST_RESULT made = Run({QStringLiteral("create"), QStringLiteral("T"),
                                    QStringLiteral("--description"), QStringLiteral("Deal with the copies"),
                                    QStringLiteral("--folder"), QStringLiteral("Mailbox\\Inbox\\"),
                                    QStringLiteral("--action"), action, QStringLiteral("--force")});
        QVERIFY2(made.exitCode == 0, qPrintable(made.err));
    }
    const qint64 secondSize = QFileInfo(second).size();
    QStringList args{QStringLiteral("run"), QStringLiteral("T")};
    if (!found.isEmpty())
        args << QStringLiteral("--dry-run");
    const ST_RESULT run = Run(args);
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed memory aside for a while: the peak says nothing about the program.
    Q_UNUSED(boundKb);
#else
    QVERIFY2(run.maxRssKb < boundKb, qPrintable(QStringLiteral("peak %1 kB").arg(run.maxRssKb)));
#endif
    QVERIFY(QFileInfo::exists(first));
    if (found.isEmpty() && action != QLatin1String("trash"))
    {
        // The copy stays, its header grown by the flag's line, its body whole to the last line.
        const QStringList copies = QDir(Store() + QStringLiteral("/cur"))
                                       .entryList({QStringLiteral("1750000002.l2.host*")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QFile copy(Store() + QStringLiteral("/cur/") + copies.first());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        const QByteArray head = copy.read(4096);
        const qsizetype flag = head.indexOf("\nX-Message-Flag: ");
        QVERIFY2(flag > 0 && flag < head.indexOf("\n\n"), head.constData());
        const qsizetype line = head.indexOf('\n', flag + 1) - flag;
        QCOMPARE(copy.size(), secondSize + line);
        QVERIFY(copy.seek(copy.size() - 22));
        QCOMPARE(copy.read(22), QByteArray("The long letter ends.\n"));
        QCOMPARE(TrashCount(), 0);
    }
    else if (found.isEmpty())
    {
        QVERIFY(!QFileInfo::exists(second));
        QCOMPARE(TrashCount(), 3);
    }
    else
    {
        QVERIFY2(run.out.split(QLatin1Char('\n')).contains(found), qPrintable(run.out));
        QVERIFY(QFileInfo::exists(second));
    }
}

// The report folder of a run: what may not be written is refused before any mail changes, and no
// file already there is ever replaced or written through.
void TestHostile::reportFolders_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // part of standard error; empty: none
    QTest::newRow("a file, not a folder") << "file" << 1 << " is not a folder; no report can be saved there.";
    QTest::newRow("missing") << "missing" << 1 << " does not exist.";
    QTest::newRow("a link to a folder") << "link" << 0 << QString();
    QTest::newRow("already holds the report") << "taken" << 0 << QString();
    QTest::newRow("the report's name is a dangling link") << "dangling" << 0 << QString();
    QTest::newRow("read-only folder") << "read-only" << 1 << "No report can be saved in ";
}

void TestHostile::reportFolders()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    if (kind == QLatin1String("read-only") && ::geteuid() == 0)
        QSKIP("root may write in a read-only folder");
    const QString folder = m_dir->filePath(QStringLiteral("reports"));
    const QString real = m_dir->filePath(QStringLiteral("real"));
    const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere.html"));
    QVERIFY(QDir().mkpath(real));
    if (kind == QLatin1String("file"))
        QVERIFY(WriteFile(folder, "not a folder", 1600000000));
    else if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(real, folder));
    else if (kind != QLatin1String("missing"))
        QVERIFY(QDir().mkpath(folder));
    if (kind == QLatin1String("taken"))
        QVERIFY(WriteFile(folder + QStringLiteral("/HtmlReport.html"), "an earlier report", 1600000000));
    if (kind == QLatin1String("dangling"))
        QVERIFY(QFile::link(elsewhere, folder + QStringLiteral("/HtmlReport.html")));
    if (kind == QLatin1String("read-only"))
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    const QString taken = Describe(folder + QStringLiteral("/HtmlReport.html"));
    const QStringList before = Contents(Store());

    const ST_RESULT run =
        Run({QStringLiteral("run"), QStringLiteral("T"), QStringLiteral("--report-dir"), folder});
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
    if (!message.isEmpty())
    {
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(Contents(Store()), before);
    }
    else
        QVERIFY2(run.err.contains(QStringLiteral("Report saved: ")), qPrintable(run.err));
    if (kind == QLatin1String("file"))
        QCOMPARE(QFile(folder).size(), qint64(12));
    if (kind == QLatin1String("taken") || kind == QLatin1String("dangling"))
        QCOMPARE(Describe(folder + QStringLiteral("/HtmlReport.html")), taken);
    QVERIFY(!QFileInfo::exists(elsewhere));
    if (kind == QLatin1String("link"))
        QVERIFY(QFileInfo::exists(real + QStringLiteral("/HtmlReport.html")));
}

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
