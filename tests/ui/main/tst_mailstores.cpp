// File > Mail Stores...: the dialog lists the profile's stores, adds and removes Maildir stores, and
// writes a profile file that the profile reader reads back as it was meant.

#include "ScriptedUiService.h"

#include "mailstore/backend/CMailProfile.h"
#include "ui/main/CAppStyle.h"
#include "ui/main/CDlgMailStores.h"
#include "ui/main/CMailProfileWriter.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

// Works the mail stores dialog through its widgets and then checks the profile on disk, as raw
// bytes and as CMailProfile reads it. Before a test or data row, init makes a temporary folder,
// points QUORVEL_PROFILE at a path inside it and installs a scripted UI service, so questions are
// answered without a user. A test loads the profile into a new dialog, adds stores through Add and
// compares the list, the messages and the file. The folder, the service and the path are shared
// through members, and cleanup releases the first two afterwards.
class TestMailStores : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void addAndRemoveStores();
    void refusedStores_data();
    void refusedStores();
    void otherStoresKeptWhole();
    void unreadableProfileLeftAlone();

private:
    void Add(CDlgMailStores& dialog, const QString& name, const QString& path, int layout);
    QByteArray ReadProfile() const;

    // Owns the profile and the mail folders on disk; destroying it deletes them.
    std::unique_ptr<QTemporaryDir> m_tmp;
    // The process-wide UI service for as long as it lives. A new one per row starts with empty
    // records and no leftover answers.
    std::unique_ptr<CScriptedUiService> m_ui;
    // The path QUORVEL_PROFILE names. No file exists there until a test or the dialog writes one.
    QString m_profile;
};

void TestMailStores::initTestCase()
{
    CAppStyle::Apply(*qApp);
}

void TestMailStores::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    // The folders config/quorvel are not made here, so addAndRemoveStores also shows that the
    // dialog can save where the parent folders are missing.
    m_profile = m_tmp->filePath(QStringLiteral("config/quorvel/profile.ini"));
    qputenv("QUORVEL_PROFILE", QFile::encodeName(m_profile));
    // The old service must be gone by now, as cleanup sees to: make_unique builds the new one
    // first, and the old one's destructor would then set the instance back to null.
    m_ui = std::make_unique<CScriptedUiService>();
    // Only Personal gets a cur folder, which addAndRemoveStores looks for after removing that
    // store. Work stays an empty folder.
    QDir().mkpath(m_tmp->filePath(QStringLiteral("Mail/Personal/cur")));
    QDir().mkpath(m_tmp->filePath(QStringLiteral("Mail/Work")));
}

void TestMailStores::cleanup()
{
    m_ui.reset();
    m_tmp.reset();
}

// Fills the Maildir fields and clicks Add. The widgets are found by object name and findChild
// gives null for an unknown one, so the names must stay in step with the dialog. The layout is an
// index in the box: 0 reads back as no layout, 1 as maildir++, 2 as nested.
void TestMailStores::Add(CDlgMailStores& dialog, const QString& name, const QString& path, int layout)
{
    dialog.findChild<QLineEdit*>(QStringLiteral("storeNameEdit"))->setText(name);
    dialog.findChild<QLineEdit*>(QStringLiteral("storePathEdit"))->setText(path);
    dialog.findChild<QComboBox*>(QStringLiteral("storeLayoutBox"))->setCurrentIndex(layout);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("addStoreButton")), Qt::LeftButton);
}

// Gives empty bytes when the file cannot be opened, so a missing profile looks like an empty one;
// refusedStores therefore checks for content before it compares.
QByteArray TestMailStores::ReadProfile() const
{
    QFile file(m_profile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestMailStores::addAndRemoveStores()
{
    CDlgMailStores dialog;
    // There is no profile file yet, and that must count as an empty profile, not as a failure to
    // load.
    QVERIFY(dialog.LoadProfile());
    QCOMPARE(dialog.ProfileFile(), m_profile);
    dialog.show();
    auto* list = dialog.findChild<QTreeWidget*>(QStringLiteral("storeList"));
    QCOMPARE(list->topLevelItemCount(), 0);

    // The folder comes from the picker; the name from the folder when none was typed.
    m_ui->folders = {m_tmp->filePath(QStringLiteral("Mail/Personal"))};
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("browseButton")), Qt::LeftButton);
    QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("storeNameEdit"))->text(),
             QStringLiteral("Personal"));
    // The path field is left as the picker filled it, so this first store also proves that the
    // chosen folder reaches the profile.
    dialog.findChild<QComboBox*>(QStringLiteral("storeLayoutBox"))->setCurrentIndex(1);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("addStoreButton")), Qt::LeftButton);
    Add(dialog, QStringLiteral("Work mail"), m_tmp->filePath(QStringLiteral("Mail/Work")), 2);
    // This folder contains the two stores added before it, and is still accepted.
    Add(dialog, QStringLiteral("Detected"), m_tmp->filePath(QStringLiteral("Mail")), 0);
    QVERIFY2(m_ui->messages.isEmpty(), qPrintable(m_ui->messages.join(QLatin1Char('|'))));
    QCOMPARE(list->topLevelItemCount(), 3);
    QCOMPARE(list->topLevelItem(1)->text(0), QStringLiteral("Work mail"));
    SaveScreenshot(&dialog, QStringLiteral("mail-stores"));

    // What the reader makes of the file the dialog wrote.
    CMailProfile profile = CMailProfile::LoadFile(m_profile);
    QCOMPARE(profile.Stores().size(), 3);
    // A reference into profile, which is assigned again after the removal; it must not be used
    // beyond that point.
    const ST_PROFILE_STORE& personal = profile.Stores().at(0);
    QCOMPARE(personal.Name, QStringLiteral("Personal"));
    QCOMPARE(personal.Type, QStringLiteral("maildir"));
    QCOMPARE(personal.Path, QDir::cleanPath(m_tmp->filePath(QStringLiteral("Mail/Personal"))));
    QCOMPARE(personal.Layout, QStringLiteral("maildir++"));
    QCOMPARE(profile.Stores().at(1).Layout, QStringLiteral("nested"));
    QCOMPARE(profile.Stores().at(2).Layout, QString());

    // Removing asks; No keeps the store, Yes takes it out of the file.
    list->setCurrentItem(list->topLevelItem(0));
    // The key must match the dialog's text to the character, line break included. Otherwise the
    // service falls back to No, and the Yes step below would remove nothing.
    const QString question = QStringLiteral(
        "Do you want to remove the store \"Personal\" from the profile?\r\nIts mail is not deleted.");
    m_ui->answerFor.insert(question, CUiService::ANSWER_NO);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("removeStoreButton")), Qt::LeftButton);
    QCOMPARE(CMailProfile::LoadFile(m_profile).Stores().size(), 3);
    // Inserting under the same key replaces the No given before.
    m_ui->answerFor.insert(question, CUiService::ANSWER_YES);
    // Nothing selects the row again, so the refused removal must have left it current.
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("removeStoreButton")), Qt::LeftButton);
    profile = CMailProfile::LoadFile(m_profile);
    QCOMPARE(profile.Stores().size(), 2);
    QCOMPARE(profile.Stores().at(0).Name, QStringLiteral("Work mail"));
    QCOMPARE(list->topLevelItemCount(), 2);
    // The mail itself stays.
    QVERIFY(QFileInfo(m_tmp->filePath(QStringLiteral("Mail/Personal/cur"))).isDir());
}

// The folder is relative to the temporary folder, and the message is only a fragment the shown
// text must contain.
void TestMailStores::refusedStores_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");
    QTest::newRow("no name") << QString() << QStringLiteral("Mail/Work")
                             << QStringLiteral("Please enter a name");
    QTest::newRow("name taken, letter case ignored") << QStringLiteral("FIRST") << QStringLiteral("Mail/Work")
                                                     << QStringLiteral("already has a store named \"First\"");
    QTest::newRow("comment in the name")
        << QStringLiteral("A ;B") << QStringLiteral("Mail/Work") << QStringLiteral("\";\"");
    // Written out as it is, this name would give the two lines name=A and type=imap, and so change
    // the type of the store.
    QTest::newRow("a new key in the name")
        << QStringLiteral("A\ntype=imap") << QStringLiteral("Mail/Work") << QStringLiteral("one line");
    QTest::newRow("no folder") << QStringLiteral("Second") << QString()
                               << QStringLiteral("Please choose the folder");
    QTest::newRow("missing folder") << QStringLiteral("Second") << QStringLiteral("Mail/Nowhere")
                                    << QStringLiteral("does not exist");
}

void TestMailStores::refusedStores()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QFETCH(QString, message);
    CDlgMailStores dialog;
    QVERIFY(dialog.LoadProfile());
    Add(dialog, QStringLiteral("First"), m_tmp->filePath(QStringLiteral("Mail/Personal")), 0);
    const QByteArray before = ReadProfile();
    QVERIFY(!before.isEmpty());
    // An empty folder is passed on as an empty path; filePath would turn it into the temporary
    // folder, which exists.
    Add(dialog, name, folder.isEmpty() ? QString() : m_tmp->filePath(folder), 0);
    // Exactly one message also means that adding First raised none.
    QCOMPARE(m_ui->messages.size(), 1);
    QVERIFY2(m_ui->messages.first().contains(message), qPrintable(m_ui->messages.first()));
    QCOMPARE(ReadProfile(), before);
    QCOMPARE(dialog.Stores().size(), 1);
}

void TestMailStores::otherStoresKeptWhole()
{
    // Opening a file for writing does not create its folders.
    QDir().mkpath(QFileInfo(m_profile).absolutePath());
    QFile file(m_profile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(
        "# mine\n[work]\nname=Work IMAP\ntype=imap\nhost=mail.example.org\nport=1993\nsecurity=starttls\n"
        "user=ann\npassword-command=pass show mail/work\nca-file=/etc/work-ca.pem\n");
    // Closing flushes the text, so the dialog reads the whole file.
    file.close();
    CDlgMailStores dialog;
    QVERIFY(dialog.LoadProfile());
    QCOMPARE(dialog.Stores().size(), 1);
    // Adding a Maildir store makes the dialog write the file, and the IMAP entry has to come
    // through that with its keys.
    Add(dialog, QStringLiteral("Local"), m_tmp->filePath(QStringLiteral("Mail/Personal")), 0);
    QVERIFY(m_ui->messages.isEmpty());
    const CMailProfile profile = CMailProfile::LoadFile(m_profile);
    QCOMPARE(profile.Stores().size(), 2);
    const ST_PROFILE_STORE& imap = profile.Stores().at(0);
    // The group is the section header and differs from the name, so it must be carried over, not
    // made from the name.
    QCOMPARE(imap.Group, QStringLiteral("work"));
    QCOMPARE(imap.Name, QStringLiteral("Work IMAP"));
    QCOMPARE(imap.Host, QStringLiteral("mail.example.org"));
    QCOMPARE(imap.Port, 1993);
    QCOMPARE(imap.Security, QStringLiteral("starttls"));
    QCOMPARE(imap.User, QStringLiteral("ann"));
    QCOMPARE(imap.PasswordCommand, QStringLiteral("pass show mail/work"));
    QCOMPARE(imap.CaFile, QStringLiteral("/etc/work-ca.pem"));
    QCOMPARE(profile.Stores().at(1).Name, QStringLiteral("Local"));
}

void TestMailStores::unreadableProfileLeftAlone()
{
    QDir().mkpath(QFileInfo(m_profile).absolutePath());
    QFile file(m_profile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // An IMAP store with its password written out. The profile must be refused with a message that
    // names the file but does not repeat the password.
    const QByteArray text = "[a]\nname=A\ntype=imap\nhost=h\npassword=hunter2\n";
    file.write(text);
    file.close();
    CDlgMailStores dialog;
    QVERIFY(!dialog.LoadProfile());
    QCOMPARE(m_ui->messages.size(), 1);
    QVERIFY(m_ui->messages.first().contains(m_profile));
    QVERIFY(!m_ui->messages.first().contains(QStringLiteral("hunter2")));
    // A failed load must leave the bytes as they were.
    QCOMPARE(ReadProfile(), text);
}

QTEST_MAIN(TestMailStores)
#include "tst_mailstores.moc"
