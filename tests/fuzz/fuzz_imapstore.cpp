// What an IMAP server answers, however broken: the store lists folders and messages, reads, copies,
// moves and flags through a server on 127.0.0.1 that plays the input back, and every answer it cannot
// use ends in a store error, never in a crash or a hang.
//
// Input: the server's answers in order, each ended by a line "@@": first the greeting, then one for
// each command the store sends; "@T" stands for the command's tag. An answer without "@T " is followed
// by "<tag> OK done". When the answers run out the server closes the connection; a new connection
// takes the next answer as its greeting.

#include "FuzzSupport.h"

#include "base/CUiService.h"
#include "mailstore/backend/CStoreError.h"
#include "mailstore/imap/CImapStore.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
const QByteArray kSeparator = "@@\r\n";

class CPasswordService : public CUiService
{
public:
    EAnswer MessageBox(const QString&, EButtons, EIcon) override { return ANSWER_CANCEL; }
    QString ChooseFolder(const QString&) override { return QString(); }
    QString ChooseOpenFile(const QString&, const QString&) override { return QString(); }
    bool OpenWithSystem(const QString&) override { return false; }
    std::optional<QString> AskPassword(const QString&) override { return QStringLiteral("secret"); }
};

// The server: one thread, one connection at a time, answers taken from the current input.
class CScriptServer
{
public:
    CScriptServer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        FUZZ_CHECK(m_listen >= 0);
        FUZZ_CHECK(::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0);
        FUZZ_CHECK(::listen(m_listen, 4) == 0);
        FUZZ_CHECK(::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        m_port = ntohs(address.sin_port);
        std::thread([this]() { Serve(); }).detach();
    }

    int Port() const { return m_port; }

    void Play(const QByteArray& script)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.clear();
        qsizetype start = 0;
        while (start < script.size())
        {
            qsizetype end = script.indexOf(kSeparator, start);
            if (end < 0)
                end = script.size();
            m_answers.append(script.mid(start, end - start));
            start = end + kSeparator.size();
        }
        m_next = 0;
    }

    // Waits until the server is done with the connections of this input, those not yet taken too.
    void WaitIdle()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            pollfd p = {m_listen, POLLIN, 0};
            if (m_open == 0 && ::poll(&p, 1, 0) == 0)
                return;
            m_idle.wait_for(lock, std::chrono::milliseconds(5));
        }
    }

private:
    bool NextAnswer(QByteArray* answer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_next >= m_answers.size())
            return false;
        *answer = m_answers[m_next++];
        return true;
    }

    static bool SendAll(int fd, const QByteArray& data)
    {
        qsizetype sent = 0;
        while (sent < data.size())
        {
            const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    // One command line, or false when the client closed or stays silent (an answer it still waits
    // for the end of).
    static bool ReadCommand(int fd, QByteArray& pending, QByteArray* line)
    {
        for (;;)
        {
            const qsizetype end = pending.indexOf("\r\n");
            if (end >= 0)
            {
                *line = pending.left(end);
                pending.remove(0, end + 2);
                return true;
            }
            pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                return false;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                return false;
            pending.append(buffer, n);
        }
    }

    void Converse(int fd)
    {
        QByteArray answer;
        if (!NextAnswer(&answer) || !SendAll(fd, answer))
            return;
        QByteArray pending;
        QByteArray command;
        while (ReadCommand(fd, pending, &command))
        {
            const QByteArray tag = command.left(command.indexOf(' '));
            // QUORVEL_FUZZ_IMAP_LOG shows the conversation, for writing seeds.
            static const bool log = qEnvironmentVariableIsSet("QUORVEL_FUZZ_IMAP_LOG");
            if (log)
                std::fprintf(stderr, "C: %s\n", command.constData());
            if (!NextAnswer(&answer))
                return;
            answer.replace("@T", tag);
            if (!answer.contains(tag + ' '))
                answer += tag + " OK done\r\n";
            if (!SendAll(fd, answer))
                return;
        }
    }

    void Serve()
    {
        for (;;)
        {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_open;
            }
            Converse(fd);
            ::close(fd);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                --m_open;
            }
            m_idle.notify_all();
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    QList<QByteArray> m_answers;
    qsizetype m_next = 0;
    int m_open = 0;
};

CScriptServer* s_server = nullptr;

template <typename F> void Try(F&& call)
{
    try
    {
        call();
    }
    catch (const CStoreError&)
    {
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    (void)FuzzSupport::PrivateFolder();
    static CPasswordService service;
    CUiService::SetInstance(&service);
    s_server = new CScriptServer;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    s_server->Play(FuzzSupport::Bytes(data, size));
    ST_IMAP_ACCOUNT account;
    account.StoreName = QStringLiteral("Work");
    account.Host = QStringLiteral("127.0.0.1");
    account.Port = s_server->Port();
    account.Security = QStringLiteral("none");
    account.User = QStringLiteral("ann");
    account.TimeoutSeconds = 2;
    {
        CImapStore store(account.StoreName, account);
        QStringList folders;
        Try([&]() { folders = store.ChildFolderIds(store.RootFolderId()); });
        for (const QString& folder : folders)
            Try([&]() { (void)store.FolderName(folder); });
        QList<ST_BACKEND_MESSAGE> messages;
        Try([&]() { messages = store.ListMessages(QStringLiteral("INBOX")); });
        for (const ST_BACKEND_MESSAGE& message : messages.mid(0, 2))
        {
            Try([&]() { (void)store.ReadHeaderBlock(QStringLiteral("INBOX"), message.Id); });
            Try([&]() { (void)store.ReadMessage(QStringLiteral("INBOX"), message.Id); });
            Try([&]() { (void)store.MessageInfo(QStringLiteral("INBOX"), message.Id); });
        }
        if (!messages.isEmpty())
        {
            const QString id = messages.front().Id;
            QString reason;
            if (store.LockForChanges(&reason))
            {
                Try([&]() { store.SetFlags(QStringLiteral("INBOX"), id, true, true); });
                Try([&]() { (void)store.CopyMessage(QStringLiteral("INBOX"), id, QStringLiteral("Dups")); });
                Try([&]() { (void)store.MoveMessage(QStringLiteral("INBOX"), id, QStringLiteral("Dups")); });
                Try([&]() { store.DeleteMessage(QStringLiteral("INBOX"), id); });
            }
        }
    }
    s_server->WaitIdle();
    return 0;
}
