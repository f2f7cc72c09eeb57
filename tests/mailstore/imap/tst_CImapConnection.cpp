// The IMAP connection against servers that misbehave in ways a real server cannot be made to: a few
// scripted lines on 127.0.0.1 stand for the server.

#include "mailstore/backend/CStoreError.h"
#include "mailstore/imap/CImapStore.h"

#include <QElapsedTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
// On each connection: sends the greeting, then answers each command by its name ("@T" stands for the
// command's tag); after an answer without its tagged line the connection is closed.
class CScriptedServer
{
public:
    CScriptedServer(const QByteArray& greeting, const QHash<QByteArray, QByteArray>& answers)
        : m_greeting(greeting), m_answers(answers)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_listen, 4) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            qFatal("cannot listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this]() { Serve(); });
    }
    ~CScriptedServer()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    int Port() const { return m_port; }

private:
    static bool Send(int fd, const QByteArray& data)
    {
        return ::send(fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL) == data.size();
    }

    void Serve()
    {
        for (;;)
        {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            QByteArray pending;
            bool open = Send(fd, m_greeting);
            while (open)
            {
                qsizetype end;
                char buffer[1024];
                ssize_t n = 1;
                while ((end = pending.indexOf("\r\n")) < 0 && (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0)
                    pending.append(buffer, n);
                if (end < 0)
                    break;
                const QList<QByteArray> words = pending.left(end).split(' ');
                pending.remove(0, end + 2);
                const QByteArray name = words.value(1) == "UID" ? "UID " + words.value(2) : words.value(1);
                QByteArray answer = m_answers.value(name, "@T BAD unknown\r\n");
                open = answer.contains("@T");
                answer.replace("@T", words.value(0));
                open = Send(fd, answer) && open;
            }
            ::close(fd);
        }
    }

    QByteArray m_greeting;
    QHash<QByteArray, QByteArray> m_answers;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};
} // namespace

class tst_CImapConnection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void closedInTheMiddleOfALiteral_data();
    void closedInTheMiddleOfALiteral();
    void serverWithoutCapabilities();
    void refusedListing();
};

void tst_CImapConnection::initTestCase()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void tst_CImapConnection::closedInTheMiddleOfALiteral_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("message") << QByteArray(
        "* 1 FETCH (UID 3 BODY[] {200}\r\nFrom: Ann <ann@example.org>\r\n");
    QTest::newRow("before its first byte") << QByteArray("* 1 FETCH (UID 3 BODY[] {200}\r\n");
}

// A server that closes the connection in the middle of a literal fails the read as a lost connection
// at once, not after the timeout and not never.
void tst_CImapConnection::closedInTheMiddleOfALiteral()
{
    QFETCH(QByteArray, answer);
    CScriptedServer server("* OK [CAPABILITY IMAP4rev1 UIDPLUS] ready\r\n",
                           {{"LOGIN", "@T OK logged in\r\n"},
                            {"CAPABILITY", "* CAPABILITY IMAP4rev1 UIDPLUS\r\n@T OK done\r\n"},
                            {"LIST", "* LIST () \"/\" INBOX\r\n@T OK done\r\n"},
                            {"SELECT", "* 1 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n@T OK [READ-WRITE] done\r\n"},
                            {"LOGOUT", "* BYE\r\n@T OK done\r\n"},
                            {"UID FETCH", answer}});
    ST_IMAP_ACCOUNT account;
    account.StoreName = QStringLiteral("Work");
    account.Host = QStringLiteral("127.0.0.1");
    account.Port = server.Port();
    account.Security = QStringLiteral("none");
    account.User = QStringLiteral("ann");
    account.PasswordCommand = QStringLiteral("echo secret");
    account.TimeoutSeconds = 30;
    CImapStore store(account.StoreName, account);
    QElapsedTimer timer;
    timer.start();
    auto reading =
        std::async(std::launch::async,
                   [&]()
                   {
                       try
                       {
                           store.ReadMessage(QStringLiteral("INBOX"), QStringLiteral("7:0000000003"));
                       }
                       catch (const CStoreError& error)
                       {
                           return error.Message();
                       }
                       return QString();
                   });
    // A read that never ends cannot be taken back: the test ends the program.
    if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        qFatal("a message cut short by the server is still being read after a minute");
    const QString error = reading.get();
    QVERIFY2(error.contains(QLatin1String("was lost")), qPrintable(error));
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
}

// A server that names no capabilities, neither in its greeting nor when asked, is used as one that
// has none.
void tst_CImapConnection::serverWithoutCapabilities()
{
    CScriptedServer server("* OK ready\r\n", {{"LOGIN", "@T OK logged in\r\n"},
                                              {"CAPABILITY", "@T OK done\r\n"},
                                              {"LIST", "* LIST () \"/\" INBOX\r\n@T OK done\r\n"},
                                              {"LOGOUT", "* BYE\r\n@T OK done\r\n"}});
    ST_IMAP_ACCOUNT account;
    account.StoreName = QStringLiteral("Work");
    account.Host = QStringLiteral("127.0.0.1");
    account.Port = server.Port();
    account.Security = QStringLiteral("none");
    account.User = QStringLiteral("ann");
    account.PasswordCommand = QStringLiteral("echo secret");
    CImapStore store(account.StoreName, account);
    QCOMPARE(store.ChildFolderIds(store.RootFolderId()), QStringList{QStringLiteral("INBOX")});
}

// A listing the server refuses after answering part of it fails; what came with the refusal is let go
// (the sanitizer build finds what is not).
void tst_CImapConnection::refusedListing()
{
    CScriptedServer server("* OK [CAPABILITY IMAP4rev1 UIDPLUS] ready\r\n",
                           {{"LOGIN", "@T OK logged in\r\n"},
                            {"CAPABILITY", "* CAPABILITY IMAP4rev1 UIDPLUS\r\n@T OK done\r\n"},
                            {"LIST", "* LIST () \"/\" INBOX\r\n@T NO refused\r\n"},
                            {"LOGOUT", "* BYE\r\n@T OK done\r\n"}});
    ST_IMAP_ACCOUNT account;
    account.StoreName = QStringLiteral("Work");
    account.Host = QStringLiteral("127.0.0.1");
    account.Port = server.Port();
    account.Security = QStringLiteral("none");
    account.User = QStringLiteral("ann");
    account.PasswordCommand = QStringLiteral("echo secret");
    CImapStore store(account.StoreName, account);
    QVERIFY_THROWS_EXCEPTION(CStoreError,
                             store.ReadMessage(QStringLiteral("INBOX"), QStringLiteral("7:0000000003")));
}

QTEST_GUILESS_MAIN(tst_CImapConnection)
#include "tst_CImapConnection.moc"
