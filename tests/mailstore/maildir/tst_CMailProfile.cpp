/*
 * Checks how a mail profile is parsed, where it is looked up and how its stores are opened. The
 * data-driven cases feed bytes to Parse under the name p.ini: accepted texts are compared as one
 * flattened string, refused ones by the file and line that begin the CStoreError message. The
 * lookup case steers Load through environment variables in a temporary home, so the order of its
 * steps decides which source should win. The last case hands a parsed profile to CStoreFactory and
 * checks the stores and warnings that come back.
 */
#include "mailstore/backend/CMailProfile.h"
#include "mailstore/backend/CStoreError.h"
#include "mailstore/backend/CStoreFactory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace
{
void WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

void MakeMaildir(const QString& path)
{
    for (const char* sub : {"cur", "new", "tmp"})
        QVERIFY(QDir().mkpath(path + QLatin1Char('/') + QLatin1String(sub)));
}
} // namespace

class tst_CMailProfile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void goodFiles_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>(
            "expected"); // per store: name|type|path|layout|host|port|security|user|command

        // The text after the semicolon on the layout and security lines has blanks before it and
        // is dropped as a comment, while password-command keeps its inner spaces and its slash.
        // The maildir store leaves the port at 0 and the server fields empty; the IMAP store
        // leaves path and layout empty.
        QTest::newRow("design example")
            << QByteArray("[store1]\nname=Personal Folders\ntype=maildir\npath=/home/ann/Maildir\n"
                          "layout=maildir++        ; or nested; omitted: detected\n\n"
                          "[store2]\nname=Work\ntype=imap\nhost=mail.example.org\nport=993\n"
                          "security=tls            ; tls, starttls or none (none only for 127.0.0.1)\n"
                          "user=ann\npassword-command=pass show mail/work\n")
            << QStringLiteral("Personal Folders|maildir|/home/ann/Maildir|maildir++||0|||;"
                              "Work|imap|||mail.example.org|993|tls|ann|pass show mail/work;");
        QTest::newRow("empty file") << QByteArray() << QString();
        // A byte order mark, CRLF endings and the blanks around group name, key and value are
        // dropped. My;Mail keeps its semicolon because no blank stands before it, unlike the one
        // after the group header. The path /m/x//y/ loses its doubled and its trailing slash and
        // comes out as /m/x/y.
        QTest::newRow("comments, blanks, CRLF, BOM, spaces")
            << QByteArray("\xEF\xBB\xBF; profile\r\n# another\r\n\r\n  [ a ]  ; first\r\n name = My;Mail \r\n"
                          "type=maildir\r\npath=/m/x//y/\r\n")
            << QStringLiteral("My;Mail|maildir|/m/x/y|||0|||;");
        // The port follows the security when none is given: none and starttls yield 143, tls
        // yields 993. The third store names no security at all and gets tls, hence 993.
        QTest::newRow("imap defaults")
            << QByteArray("[s]\nname=Local\ntype=imap\nhost=127.0.0.1\nsecurity=none\n"
                          "[t]\nname=Remote\ntype=imap\nhost=imap.example.org\nsecurity=starttls\n"
                          "[u]\nname=Plain\ntype=imap\nhost=imap.example.org\n")
            << QStringLiteral(
                   "Local|imap|||127.0.0.1|143|none||;Remote|imap|||imap.example.org|143|starttls||;"
                   "Plain|imap|||imap.example.org|993|tls||;");
        QTest::newRow("home expanded") << QByteArray("[s]\nname=M\ntype=maildir\npath=~/Mail\n")
                                       << QStringLiteral("M|maildir|%1/Mail|||0|||;").arg(QDir::homePath());
    }
    // The CA file of a private CA is a path like a maildir's.
    void caFile()
    {
        const CMailProfile profile = CMailProfile::Parse(
            "[a]\nname=x\ntype=imap\nhost=h\nca-file=~/certs//work-ca.pem\n[b]\nname=y\ntype=imap\nhost=h\n",
            QStringLiteral("p.ini"));
        QCOMPARE(profile.Stores()[0].CaFile, QDir::homePath() + QStringLiteral("/certs/work-ca.pem"));
        QCOMPARE(profile.Stores()[1].CaFile, QString());
    }

    void goodFiles()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        const CMailProfile profile = CMailProfile::Parse(text, QStringLiteral("p.ini"));
        QString actual;
        for (const ST_PROFILE_STORE& s : profile.Stores())
        {
            // Each store adds nine fields joined by bars and closed by a semicolon, so a lost
            // store, a changed order or a value in the wrong field all show up in one comparison.
            // An empty profile gives an empty text.
            actual +=
                QStringList{s.Name,     s.Type, s.Path,           s.Layout, s.Host, QString::number(s.Port),
                            s.Security, s.User, s.PasswordCommand}
                    .join(QLatin1Char('|')) +
                QLatin1Char(';');
        }
        QCOMPARE(actual, expected);
    }

    void badFiles_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message"); // the start of the error: file and line

        QTest::newRow("key before group") << QByteArray("name=x\n") << QStringLiteral("p.ini:1: ");
        QTest::newRow("no equals") << QByteArray("[a]\nname x\n") << QStringLiteral("p.ini:2: ");
        QTest::newRow("bad header") << QByteArray("; c\n[a\n") << QStringLiteral("p.ini:2: ");
        QTest::newRow("empty group") << QByteArray("[]\n") << QStringLiteral("p.ini:1: ");
        QTest::newRow("unknown key") << QByteArray("[a]\nname=x\ntype=maildir\npaht=/m\n")
                                     << QStringLiteral("p.ini:4: unknown key");
        QTest::newRow("password refused") << QByteArray("[a]\nname=x\ntype=imap\nhost=h\npassword=hunter2\n")
                                          << QStringLiteral("p.ini:5: a password is never read");
        QTest::newRow("bad type") << QByteArray("[a]\ntype=pst\n") << QStringLiteral("p.ini:2: ");
        QTest::newRow("bad layout") << QByteArray("[a]\nlayout=flat\n") << QStringLiteral("p.ini:2: ");
        QTest::newRow("bad port") << QByteArray("[a]\nport=99999\n") << QStringLiteral("p.ini:2: ");
        QTest::newRow("bad security") << QByteArray("[a]\nsecurity=ssl\n") << QStringLiteral("p.ini:2: ");
        QTest::newRow("duplicate key") << QByteArray("[a]\nname=x\nname=y\n") << QStringLiteral("p.ini:3: ");
        QTest::newRow("duplicate group")
            << QByteArray("[a]\nname=x\ntype=maildir\npath=/m\n[a]\n") << QStringLiteral("p.ini:5: ");
        QTest::newRow("relative path") << QByteArray("[a]\npath=Maildir\n") << QStringLiteral("p.ini:2: ");
        QTest::newRow("missing name")
            << QByteArray("\n[a]\ntype=maildir\npath=/m\n") << QStringLiteral("p.ini:2: ");
        QTest::newRow("missing type") << QByteArray("[a]\nname=x\n") << QStringLiteral("p.ini:1: ");
        QTest::newRow("maildir without path")
            << QByteArray("[a]\nname=x\ntype=maildir\n[b]\n") << QStringLiteral("p.ini:1: ");
        QTest::newRow("imap without host")
            << QByteArray("[a]\nname=x\ntype=imap\n") << QStringLiteral("p.ini:1: ");
        QTest::newRow("plaintext to a remote host")
            << QByteArray("[a]\nname=x\ntype=imap\nhost=mail.example.org\nsecurity=none\n")
            << QStringLiteral("p.ini:1: ");
        QTest::newRow("relative ca-file")
            << QByteArray("[a]\nname=x\ntype=imap\nhost=h\nca-file=ca.pem\n") << QStringLiteral("p.ini:5: ");
        QTest::newRow("maildir with ca-file")
            << QByteArray("[a]\nname=x\ntype=maildir\npath=/m\nca-file=/ca.pem\n")
            << QStringLiteral("p.ini:1: ");
        QTest::newRow("not utf-8") << QByteArray("[a]\nname=\xff\xfe\n") << QStringLiteral("p.ini:2: ");
    }
    void badFiles()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        try
        {
            CMailProfile::Parse(text, QStringLiteral("p.ini"));
            QFAIL("no error");
        }
        catch (const CStoreError& error)
        {
            QVERIFY2(error.Message().startsWith(message), qPrintable(error.Message()));
            QVERIFY(!error.Message().contains(QLatin1String("hunter2")));
        }
    }

    // Where the profile comes from: $QUORVEL_PROFILE, the config file, ~/Maildir, or nothing.
    void load()
    {
        // Each source is added while the weaker ones stay in place, from an empty home up to the
        // environment variable, so a step passes only if the newer source wins. HOME is redirected
        // and XDG_CONFIG_HOME unset so that the machine's own settings play no part.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("QUORVEL_PROFILE");

        QVERIFY(CMailProfile::Load().Stores().isEmpty());

        MakeMaildir(home.path() + QStringLiteral("/Maildir"));
        CMailProfile profile = CMailProfile::Load();
        QCOMPARE(profile.Stores().size(), 1);
        QCOMPARE(profile.Stores()[0].Name, QStringLiteral("Mailbox"));
        QCOMPARE(profile.Stores()[0].Path, home.path() + QStringLiteral("/Maildir"));

        const QString config = home.path() + QStringLiteral("/.config/quorvel/profile.ini");
        WriteFile(config, "[a]\nname=Config\ntype=maildir\npath=/x\n");
        profile = CMailProfile::Load();
        QCOMPARE(profile.FileName(), config);
        QCOMPARE(profile.Stores()[0].Name, QStringLiteral("Config"));

        const QString chosen = home.path() + QStringLiteral("/chosen.ini");
        WriteFile(chosen, "[a]\nname=Chosen\ntype=maildir\npath=/x\n\nbroken line\n");
        qputenv("QUORVEL_PROFILE", chosen.toUtf8());
        try
        {
            CMailProfile::Load();
            QFAIL("no error");
        }
        catch (const CStoreError& error)
        {
            // The file has four good lines and a blank one, so the broken line is number 6. The
            // three extra characters compared are the text :6: after the file name.
            QCOMPARE(error.Message().left(chosen.size() + 3), chosen + QStringLiteral(":6:"));
        }
        // A named profile that is missing is an error, not a silent fallback to ~/Maildir.
        qputenv("QUORVEL_PROFILE", (home.path() + QStringLiteral("/missing.ini")).toUtf8());
        QVERIFY_THROWS_EXCEPTION(CStoreError, CMailProfile::Load());
        qunsetenv("QUORVEL_PROFILE");
    }

    // Only a regular file of bounded size is read as a profile; a FIFO or a folder is refused at once,
    // with an error naming the file.
    void loadFileRefusesOddFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("too large") << "large";
    }
    void loadFileRefusesOddFiles()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/profile.ini");
        // Opening a FIFO for reading normally blocks until a writer comes, so a LoadFile that
        // opened it plainly would hang the test. The large file is a single comment of 2 + 1048576
        // + 1 = 1048579 bytes: a comment is allowed text, which leaves the size as the reason for
        // the refusal.
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));
        else
            WriteFile(path, "; " + QByteArray(1024 * 1024, 'x') + "\n");
        try
        {
            CMailProfile::LoadFile(path);
            QFAIL("no error");
        }
        catch (const CStoreError& error)
        {
            QVERIFY2(error.Message().startsWith(path + QStringLiteral(": ")), qPrintable(error.Message()));
        }
    }

    // A store whose folder is missing is skipped with a warning; the others open. An IMAP store opens
    // without connecting: the server is reached at its first use.
    void factorySkipsMissingStores()
    {
        QTemporaryDir dir;
        MakeMaildir(dir.path() + QStringLiteral("/good"));
        const QByteArray text = "[a]\nname=Gone\ntype=maildir\npath=" + dir.path().toUtf8() +
                                "/gone\n[b]\nname=Good\ntype=maildir\npath=" + dir.path().toUtf8() +
                                "/good\nlayout=nested\n[c]\nname=Later\ntype=imap\nhost=127.0.0.1\n";
        QStringList warnings;
        // The expected warning has to be announced before OpenStores runs. Qt then keeps it out of
        // the log, and fails the test if it does not arrive.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Gone")));
        const auto stores =
            CStoreFactory::OpenStores(CMailProfile::Parse(text, QStringLiteral("p.ini")), &warnings);
        // Of three stores Gone is left out, and the other two keep the order of the profile. Later
        // names neither port nor security, so it takes tls and 993, and with no user the part
        // before the @ in its store id is empty.
        QCOMPARE(stores.size(), size_t(2));
        QCOMPARE(stores[0]->DisplayName(), QStringLiteral("Good"));
        QCOMPARE(stores[1]->DisplayName(), QStringLiteral("Later"));
        QCOMPARE(stores[1]->StoreId(), QStringLiteral("imap://@127.0.0.1:993"));
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings[0].contains(QLatin1String("Gone")));
    }
};

QTEST_APPLESS_MAIN(tst_CMailProfile)
#include "tst_CMailProfile.moc"
