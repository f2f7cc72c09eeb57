// File > Mail Stores... with IMAP accounts: the connection test against a throwaway Dovecot says what
// works or what failed, and an added account is written as the profile reader reads it back.

#include "ScriptedUiService.h"
#include "tests/support/CDovecotServer.h"

#include "mailstore/backend/CMailProfile.h"
#include "ui/main/CDlgMailStores.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <csignal>
#include <memory>

// Fills the IMAP part of the mail stores dialog and checks what a connection test reports and what
// an added account leaves in the profile. One Dovecot server is started in initTestCase and serves
// the whole run, while init gives each row its own profile path and UI service. Fill takes port
// and user from that server, so it must be running before a test fills the dialog. Results are
// read from the recorded messages and from the profile file, which must not appear after a test or
// a refusal.
class TestMailStoresImap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void testConnection_data();
    void testConnection();
    void addAccount();

private:
    void Fill(CDlgMailStores& dialog, const QString& name, const QString& host, int security,
              const QString& command, const QString& caFile);

    CDovecotServer m_server;
    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<CScriptedUiService> m_ui;
    QString m_profile;
};

void TestMailStoresImap::initTestCase()
{
    // Writing to a connection the other end has closed raises SIGPIPE, which by default ends the
    // process. Ignored, it leaves the write to fail with an error.
    std::signal(SIGPIPE, SIG_IGN);
    if (!CDovecotServer::IsInstalled())
    {
        // On CI a missing server is a failure, so the run cannot pass without testing a
        // connection; elsewhere QSKIP here skips the tests of this class.
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("Dovecot (/usr/sbin/dovecot) is not installed; scripts/setup installs it");
        QSKIP("Dovecot is not installed");
    }
    QVERIFY2(m_server.Start(), qPrintable(m_server.Error()));
}

void TestMailStoresImap::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    m_profile = m_tmp->filePath(QStringLiteral("profile.ini"));
    qputenv("QUORVEL_PROFILE", QFile::encodeName(m_profile));
    m_ui = std::make_unique<CScriptedUiService>();
}

void TestMailStoresImap::cleanup()
{
    m_ui.reset();
    m_tmp.reset();
}

// Overwrites all the IMAP fields, so one dialog can be filled several times. Security is an index:
// 0 is TLS from the start and takes the TLS port; 1 (STARTTLS) and 2 (plain text) both begin
// unencrypted and take the plain port.
void TestMailStoresImap::Fill(CDlgMailStores& dialog, const QString& name, const QString& host, int security,
                              const QString& command, const QString& caFile)
{
    dialog.findChild<QLineEdit*>(QStringLiteral("imapNameEdit"))->setText(name);
    dialog.findChild<QLineEdit*>(QStringLiteral("imapHostEdit"))->setText(host);
    dialog.findChild<QLineEdit*>(QStringLiteral("imapPortEdit"))
        ->setText(QString::number(security == 0 ? m_server.TlsPort() : m_server.PlainPort()));
    dialog.findChild<QComboBox*>(QStringLiteral("imapSecurityBox"))->setCurrentIndex(security);
    dialog.findChild<QLineEdit*>(QStringLiteral("imapUserEdit"))->setText(m_server.User());
    dialog.findChild<QLineEdit*>(QStringLiteral("imapPasswordCommandEdit"))->setText(command);
    dialog.findChild<QLineEdit*>(QStringLiteral("imapCaFileEdit"))->setText(caFile);
}

void TestMailStoresImap::testConnection_data()
{
    QTest::addColumn<int>("security");
    QTest::addColumn<bool>("otherCa");
    QTest::addColumn<bool>("rightPassword");
    QTest::addColumn<QString>("said");
    QTest::newRow("tls") << 0 << false << true << "The connection to localhost works";
    QTest::newRow("starttls") << 1 << false << true << "The connection to localhost works";
    // The CA file given here is not the one for the server's certificate, so the right password
    // does not help, and the message has to give the reason.
    QTest::newRow("unknown CA") << 0 << true << true << "issuer unknown";
    QTest::newRow("wrong password") << 0 << false << false << "refused the login";
}

void TestMailStoresImap::testConnection()
{
    QFETCH(int, security);
    QFETCH(bool, otherCa);
    QFETCH(bool, rightPassword);
    QFETCH(QString, said);
    CDlgMailStores dialog;
    QVERIFY(dialog.LoadProfile());
    // The dialog takes the password from the output of a command, so echo supplies the right or
    // the wrong one. The single quotes keep the shell from splitting or expanding it.
    Fill(dialog, QStringLiteral("Work"), QStringLiteral("localhost"), security,
         QStringLiteral("echo '%1'").arg(rightPassword ? m_server.Password() : QStringLiteral("nope")),
         otherCa ? m_server.OtherCaFile() : m_server.CaFile());
    // The result is checked without waiting, so the click must not return before the test is over.
    dialog.findChild<QPushButton*>(QStringLiteral("testConnectionButton"))->click();
    QCOMPARE(m_ui->messages.size(), 1);
    QVERIFY2(m_ui->messages.first().contains(said), qPrintable(m_ui->messages.first()));
    // Holds for failures too: no row may show the server's password.
    QVERIFY(!m_ui->messages.first().contains(m_server.Password()));
    // A test writes nothing.
    QVERIFY(!QFile::exists(m_profile));
}

void TestMailStoresImap::addAccount()
{
    CDlgMailStores dialog;
    QVERIFY(dialog.LoadProfile());
    // Plain text only to 127.0.0.1, as the profile reader says.
    Fill(dialog, QStringLiteral("Work"), QStringLiteral("mail.example.org"), 2, QString(), QString());
    // Security 2 with a host other than the local machine must be refused before anything is
    // written.
    dialog.findChild<QPushButton*>(QStringLiteral("addImapStoreButton"))->click();
    QCOMPARE(m_ui->messages.size(), 1);
    QVERIFY2(m_ui->messages.first().contains(QLatin1String("127.0.0.1")), qPrintable(m_ui->messages.first()));
    QVERIFY(!QFile::exists(m_profile));

    Fill(dialog, QStringLiteral("Work"), QStringLiteral("localhost"), 0,
         QStringLiteral("pass show mail/work"), m_server.CaFile());
    dialog.findChild<QPushButton*>(QStringLiteral("addImapStoreButton"))->click();
    // Still the one message from the refusal above, so this account was added without a word.
    QCOMPARE(m_ui->messages.size(), 1);
    QCOMPARE(dialog.findChild<QTreeWidget*>(QStringLiteral("storeList"))->topLevelItemCount(), 1);
    const CMailProfile profile = CMailProfile::LoadFile(m_profile);
    QCOMPARE(profile.Stores().size(), 1);
    const ST_PROFILE_STORE& store = profile.Stores().first();
    QCOMPARE(store.Type, QStringLiteral("imap"));
    QCOMPARE(store.Name, QStringLiteral("Work"));
    QCOMPARE(store.Host, QStringLiteral("localhost"));
    // Security 0 made Fill enter the TLS port; the reader must return that number with security
    // "tls".
    QCOMPARE(store.Port, m_server.TlsPort());
    QCOMPARE(store.Security, QStringLiteral("tls"));
    QCOMPARE(store.User, m_server.User());
    QCOMPARE(store.PasswordCommand, QStringLiteral("pass show mail/work"));
    QCOMPARE(store.CaFile, m_server.CaFile());

    // Two stores never share a name.
    Fill(dialog, QStringLiteral("work"), QStringLiteral("localhost"), 0, QString(), QString());
    // "work" differs from the stored "Work" only in letter case and still counts as taken.
    dialog.findChild<QPushButton*>(QStringLiteral("addImapStoreButton"))->click();
    QCOMPARE(m_ui->messages.size(), 2);
    QVERIFY(m_ui->messages.last().contains(QLatin1String("already has a store")));
    QCOMPARE(CMailProfile::LoadFile(m_profile).Stores().size(), 1);
}

QTEST_MAIN(TestMailStoresImap)
#include "tst_mailstores_imap.moc"
