#include "mailstore/imap/CImapConnection.h"

#include "base/CLog.h"
#include "base/CUiService.h"
#include "mailstore/imap/CImapCertificateCheck.h"

#include <QHash>
#include <QMutex>
#include <QProcess>

#include <algorithm>
#include <list>
#include <mutex>

#include <libetpan/libetpan.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// libetpan's header declares this only in debug builds of it; when set, every byte sent and received,
// the password included, goes to a file in the working folder. It stays off.
extern "C" int mailstream_debug;

namespace
{
// The passwords typed in this run, by user, host and port.
QMutex g_askedMutex;
QHash<QString, QString> g_asked;

std::atomic<quint64> g_commandsSent{0};

bool IsAddress(const QString& host)
{
    const QByteArray text = host.toLatin1();
    unsigned char address[16];
    return ::inet_pton(AF_INET, text.constData(), address) == 1 ||
           ::inet_pton(AF_INET6, text.constData(), address) == 1;
}

// The words of a command line we log; anything else sent is data (a literal, a SASL answer).
bool IsLoggedCommand(const QByteArray& word)
{
    static const QSet<QByteArray> commands = {"CAPABILITY", "STARTTLS", "SELECT", "EXAMINE", "LIST",
                                              "UID",        "APPEND",   "CREATE", "LOGOUT",  "NOOP",
                                              "STATUS",     "EXPUNGE",  "CLOSE",  "ID",      "ENABLE"};
    return commands.contains(word);
}

struct ST_LOG_STATE
{
    QString StoreName;
    std::atomic<quint64>* Commands = nullptr; // the connection's count of commands sent
    bool Secret = false; // a LOGIN or AUTHENTICATE is in flight: nothing sent is logged until it ends
};

void Logger(mailimap* session, int logType, const char* str, size_t size, void* context)
{
    Q_UNUSED(session);
    auto* state = static_cast<ST_LOG_STATE*>(context);
    switch (logType)
    {
    case MAILSTREAM_LOG_TYPE_DATA_SENT:
    case MAILSTREAM_LOG_TYPE_INFO_SENT:
    {
        const QByteArrayView data(str, qsizetype(size));
        qsizetype end = data.indexOf('\r');
        if (end < 0)
            end = qMin<qsizetype>(data.size(), 200);
        const QByteArray line = data.first(qMin<qsizetype>(end, 300)).toByteArray();
        const QList<QByteArray> words = line.split(' ');
        const bool tagged =
            words.size() >= 2 && !words[0].isEmpty() &&
            std::all_of(words[0].begin(), words[0].end(), [](char c) { return c >= '0' && c <= '9'; });
        const QByteArray command = tagged ? words[1].toUpper() : QByteArray();
        const bool login = tagged && (command == "LOGIN" || command == "AUTHENTICATE");
        // Every command passes here once, as the first bytes of its line; literals and SASL answers
        // are further writes without a known command word.
        if (login || (tagged && IsLoggedCommand(command)))
        {
            ++*state->Commands;
            ++g_commandsSent;
        }
        if (login)
        {
            state->Secret = true;
            qCDebug(lcStore).noquote()
                << QStringLiteral("imap \"%1\" -> %2 %3 <redacted>")
                       .arg(state->StoreName, QString::fromLatin1(words[0]), QString::fromLatin1(command));
        }
        else if (!state->Secret && tagged && IsLoggedCommand(command))
        {
            // A literal's bytes follow in another write; only the command line is shown.
            qCDebug(lcStore).noquote()
                << QStringLiteral("imap \"%1\" -> %2").arg(state->StoreName, QString::fromUtf8(line));
        }
        else
        {
            qCDebug(lcStore).noquote()
                << QStringLiteral("imap \"%1\" -> %2 bytes of data").arg(state->StoreName).arg(size);
        }
        break;
    }
    case MAILSTREAM_LOG_TYPE_DATA_SENT_PRIVATE:
        qCDebug(lcStore).noquote() << QStringLiteral("imap \"%1\" -> <redacted>").arg(state->StoreName);
        break;
    case MAILSTREAM_LOG_TYPE_DATA_RECEIVED:
    case MAILSTREAM_LOG_TYPE_INFO_RECEIVED:
        // What the server sends holds mail; only its amount is logged. Any answer ends a login.
        state->Secret = false;
        qCDebug(lcStore).noquote()
            << QStringLiteral("imap \"%1\" <- %2 bytes").arg(state->StoreName).arg(size);
        break;
    default:
        qCDebug(lcStore).noquote() << QStringLiteral("imap \"%1\": stream error").arg(state->StoreName);
        break;
    }
}

// A stream driver whose reads take the end of the stream for an error; Driver comes first, so that the
// driver pointer of a stream is also a pointer to its wrapper.
struct ST_END_IS_ERROR_DRIVER
{
    mailstream_low_driver Driver;
    const mailstream_low_driver* Original;
};

ssize_t ReadEndIsError(mailstream_low* low, void* buffer, size_t size)
{
    const auto* wrapper = reinterpret_cast<const ST_END_IS_ERROR_DRIVER*>(low->driver);
    const ssize_t n = wrapper->Original->mailstream_read(low, buffer, size);
    return n == 0 && size > 0 ? -1 : n;
}

// libetpan reads the rest of a literal in a loop that takes a read of nothing for "not yet": a server
// that closed the connection in the middle of one kept the program spinning for ever. The stream's
// driver is wrapped so that the end of the stream fails the command as a lost connection.
void EndOfStreamIsAnError(mailstream* stream)
{
    static std::mutex mutex;
    static std::list<ST_END_IS_ERROR_DRIVER> wrappers; // never moved: streams point into it
    mailstream_low* low = stream ? mailstream_get_low(stream) : nullptr;
    if (!low || low->driver->mailstream_read == ReadEndIsError)
        return;
    const std::lock_guard<std::mutex> lock(mutex);
    auto wrapper = std::find_if(wrappers.begin(), wrappers.end(),
                                [&](const ST_END_IS_ERROR_DRIVER& w) { return w.Original == low->driver; });
    if (wrapper == wrappers.end())
    {
        wrapper = wrappers.insert(wrappers.end(), ST_END_IS_ERROR_DRIVER{*low->driver, low->driver});
        wrapper->Driver.mailstream_read = ReadEndIsError;
    }
    low->driver = &wrapper->Driver;
}

void SetServerName(struct mailstream_ssl_context* context, void* data)
{
    // A name, never an address, goes into SNI.
    auto* host = static_cast<QByteArray*>(data);
    if (!host->isEmpty())
        mailstream_ssl_set_server_name(context, host->data());
}
} // namespace

CImapConnection::CImapConnection(const ST_IMAP_ACCOUNT& account) : m_account(account)
{
    mailstream_debug = 0;
}

CImapConnection::~CImapConnection()
{
    // No stop may reach a connection being taken apart.
    m_stopCallback.reset();
    qCDebug(lcStore).noquote() << QStringLiteral("store \"%1\": %2 IMAP commands sent")
                                      .arg(m_account.StoreName)
                                      .arg(m_commands.load());
    if (m_imap)
    {
        // A polite end; a lost connection just closes.
        mailimap_logout(m_imap);
        Drop();
    }
    if (m_password)
        m_password->fill(QLatin1Char(' '));
}

quint64 CImapConnection::CommandsSentByAll()
{
    return g_commandsSent.load();
}

void CImapConnection::SetStopToken(std::stop_token stop)
{
    m_stopCallback.reset();
    m_stop = std::move(stop);
    m_stopCallback =
        std::make_unique<std::stop_callback<std::function<void()>>>(m_stop, [this]() { Interrupt(); });
}

void CImapConnection::Interrupt()
{
    // shutdown, unlike close, is safe while another thread reads the socket: its read ends at once.
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (m_interruptFd >= 0)
        ::shutdown(m_interruptFd, SHUT_RDWR);
}

void CImapConnection::ThrowStopped(const QString& what)
{
    Drop();
    throw CImapStopped(
        QStringLiteral("store \"%1\": the run was stopped during %2").arg(m_account.StoreName, what));
}

void CImapConnection::Drop()
{
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        if (m_interruptFd >= 0)
            ::close(m_interruptFd);
        m_interruptFd = -1;
    }
    if (!m_imap)
        return;
    // libetpan's free sends LOGOUT over a stream still open and waits for its answer: over a
    // connection dropped because the server stopped answering, that is one more full timeout, and to
    // a server whose certificate was refused, one more command. The stream is closed first.
    if (m_imap->imap_stream)
    {
        mailstream_close(m_imap->imap_stream);
        m_imap->imap_stream = nullptr;
    }
    mailimap_free(m_imap);
    m_imap = nullptr;
    m_capabilities.clear();
    delete static_cast<ST_LOG_STATE*>(m_logState);
    m_logState = nullptr;
}

void CImapConnection::Open()
{
    if (m_imap)
        return;
    if (m_stop.stop_requested())
        ThrowStopped(QStringLiteral("connecting"));
    Connect();
    try
    {
        Login();
        ReadCapabilities();
    }
    catch (...)
    {
        Drop();
        throw;
    }
}

void CImapConnection::Connect()
{
    const QString where = QStringLiteral("%1:%2").arg(m_account.Host).arg(m_account.Port);
    const auto fail = [&](const QString& why)
    {
        Drop();
        throw CStoreError(
            QStringLiteral("store \"%1\": cannot connect to %2: %3").arg(m_account.StoreName, where, why));
    };
    // A server that closes the connection while we write must fail the command, not end the
    // program; the programs ignore SIGPIPE themselves, this covers any other that links us.
    struct sigaction current = {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        std::signal(SIGPIPE, SIG_IGN);
    m_imap = mailimap_new(0, nullptr);
    if (!m_imap)
        throw CStoreError(QStringLiteral("store \"%1\": out of memory").arg(m_account.StoreName));
    m_logState = new ST_LOG_STATE{m_account.StoreName, &m_commands, false};
    mailimap_set_logger(m_imap, Logger, m_logState);
    mailimap_set_timeout(m_imap, time_t(m_account.TimeoutSeconds));
    const QByteArray host = m_account.Host.toUtf8();
    m_serverName = IsAddress(m_account.Host) ? QByteArray() : host;

    // The socket is our own, so that a stop can end the TLS handshake or the wait for the greeting.
    QString why;
    const int fd = ConnectSocket(&why);
    if (fd < 0)
    {
        if (m_stop.stop_requested())
            ThrowStopped(QStringLiteral("connecting"));
        fail(why);
    }
    const time_t timeout = time_t(m_account.TimeoutSeconds);
    mailstream* stream =
        m_account.Security == QLatin1String("tls")
            ? mailstream_ssl_open_with_callback_timeout(fd, timeout, SetServerName, &m_serverName)
            : mailstream_socket_open_timeout(fd, timeout);
    if (!stream)
    {
        ::close(fd);
        if (m_stop.stop_requested())
            ThrowStopped(QStringLiteral("connecting"));
        fail(m_account.Security == QLatin1String("tls") ? QStringLiteral("the TLS handshake failed")
                                                        : QStringLiteral("out of memory"));
    }
    EndOfStreamIsAnError(stream);
    int result = mailimap_connect(m_imap, stream);
    if (result != MAILIMAP_NO_ERROR && result != MAILIMAP_NO_ERROR_AUTHENTICATED &&
        result != MAILIMAP_NO_ERROR_NON_AUTHENTICATED)
    {
        if (m_stop.stop_requested())
            ThrowStopped(QStringLiteral("connecting"));
        fail(result == MAILIMAP_ERROR_DONT_ACCEPT_CONNECTION
                 ? QStringLiteral("the server does not accept the connection")
                 : QStringLiteral("no answer (error %1)").arg(result));
    }

    if (m_account.Security == QLatin1String("tls"))
    {
        VerifyPeer();
    }
    else if (m_account.Security == QLatin1String("starttls"))
    {
        // The greeting usually lists the capabilities; only when it does not are they asked for.
        if (!m_imap->imap_connection_info || !m_imap->imap_connection_info->imap_capability)
            ReadCapabilities();
        else
            ReadCapabilities(m_imap->imap_connection_info->imap_capability);
        if (!Has("STARTTLS"))
            fail(QStringLiteral(
                "the server does not offer STARTTLS, and security=starttls never logs in without "
                "TLS"));
        result = mailimap_socket_starttls_with_callback(m_imap, SetServerName, &m_serverName);
        if (result != MAILIMAP_NO_ERROR)
            fail(QStringLiteral("STARTTLS failed"));
        EndOfStreamIsAnError(m_imap->imap_stream);
        VerifyPeer();
        m_capabilities.clear();
    }
}

int CImapConnection::ConnectSocket(QString* why)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const QByteArray host = m_account.Host.toUtf8();
    const QByteArray port = QByteArray::number(m_account.Port);
    const int lookup = ::getaddrinfo(host.constData(), port.constData(), &hints, &addresses);
    if (lookup != 0)
    {
        *why = QStringLiteral("the host name is not known (%1)")
                   .arg(QString::fromLocal8Bit(::gai_strerror(lookup)));
        return -1;
    }
    *why = QStringLiteral("the connection was refused");
    int connected = -1;
    for (addrinfo* a = addresses; a && connected < 0 && !m_stop.stop_requested(); a = a->ai_next)
    {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int error = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (error == EINPROGRESS)
        {
            // Waited for in short steps, so that a stop ends the wait.
            pollfd wait = {fd, POLLOUT, 0};
            int waited = 0;
            int ready = 0;
            while (ready == 0 && waited < m_account.TimeoutSeconds * 1000 && !m_stop.stop_requested())
            {
                ready = ::poll(&wait, 1, 100);
                waited += 100;
                if (ready < 0 && errno == EINTR)
                    ready = 0;
            }
            socklen_t length = sizeof(error);
            if (ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            else if (ready <= 0)
                error = ETIMEDOUT;
        }
        if (error == 0)
        {
            // libetpan waits with its own timeout on a blocking socket.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            std::lock_guard<std::mutex> lock(m_socketMutex);
            m_interruptFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            connected = fd;
        }
        else
        {
            if (error == ETIMEDOUT)
                *why = QStringLiteral("no answer within %1 seconds").arg(m_account.TimeoutSeconds);
            else if (error != ECONNREFUSED)
                *why = QString::fromLocal8Bit(::strerror(error));
            ::close(fd);
        }
    }
    ::freeaddrinfo(addresses);
    // A stop that came just before the descriptor was kept still ends what follows.
    if (connected >= 0 && m_stop.stop_requested())
        Interrupt();
    return connected;
}

void CImapConnection::VerifyPeer()
{
    QList<QByteArray> chain;
    if (carray* certificates = mailstream_get_certificate_chain(m_imap->imap_stream))
    {
        for (unsigned i = 0; i < carray_count(certificates); ++i)
        {
            const auto* der = static_cast<MMAPString*>(carray_get(certificates, i));
            chain.append(QByteArray(der->str, qsizetype(der->len)));
        }
        mailstream_certificate_chain_free(certificates);
    }
    const QString refusal = CImapCertificateCheck::Refusal(chain, m_account.Host, m_account.CaFile);
    if (!refusal.isEmpty())
    {
        // Nothing has been sent over this connection: it ends here.
        Drop();
        throw CStoreError(QStringLiteral("store \"%1\": the certificate of %2 is refused: %3")
                              .arg(m_account.StoreName, m_account.Host, refusal));
    }
}

void CImapConnection::Login()
{
    const QString password = Password();
    const QByteArray user = m_account.User.toUtf8();
    QByteArray secret = password.toUtf8();
    const int result = mailimap_login(m_imap, user.constData(), secret.constData());
    secret.fill('\0');
    if (result == MAILIMAP_ERROR_LOGIN)
    {
        // A refused password is not offered again.
        m_password.reset();
        {
            QMutexLocker lock(&g_askedMutex);
            g_asked.remove(
                QStringLiteral("%1@%2:%3").arg(m_account.User, m_account.Host).arg(m_account.Port));
        }
        const QString answer = m_imap->imap_response ? QString::fromUtf8(m_imap->imap_response) : QString();
        throw CStoreError(QStringLiteral("store \"%1\": the server refused the login of user \"%2\"%3")
                              .arg(m_account.StoreName, m_account.User,
                                   answer.isEmpty() ? QString() : QStringLiteral(": ") + answer));
    }
    Check(result, QStringLiteral("the login"));
}

namespace
{
// CAPABILITY, with the answer left where the session keeps it. libetpan's own call copies that list
// and reads through a null pointer when the server's answer held none ("* CAPABILITY" alone).
int SendCapability(mailimap* imap)
{
    static const char kCommand[] = "CAPABILITY\r\n";
    int result = mailimap_send_current_tag(imap);
    if (result != MAILIMAP_NO_ERROR)
        return result;
    if (mailstream_write(imap->imap_stream, kCommand, sizeof kCommand - 1) != ssize_t(sizeof kCommand - 1) ||
        mailstream_flush(imap->imap_stream) == -1 || !mailimap_read_line(imap))
        return MAILIMAP_ERROR_STREAM;
    mailimap_response* response = nullptr;
    result = mailimap_parse_response(imap, &response);
    if (result != MAILIMAP_NO_ERROR)
        return result;
    const mailimap_response_done* done = response->rsp_resp_done;
    const bool ok = done && done->rsp_type == MAILIMAP_RESP_DONE_TYPE_TAGGED && done->rsp_data.rsp_tagged &&
                    done->rsp_data.rsp_tagged->rsp_cond_state &&
                    done->rsp_data.rsp_tagged->rsp_cond_state->rsp_type == MAILIMAP_RESP_COND_STATE_OK;
    mailimap_response_free(response);
    return ok ? MAILIMAP_NO_ERROR : MAILIMAP_ERROR_CAPABILITY;
}
} // namespace

void CImapConnection::ReadCapabilities(mailimap_capability_data* known)
{
    mailimap_capability_data* data = known;
    if (!data)
    {
        Check(SendCapability(m_imap), QStringLiteral("reading the capabilities"));
        // A server that answered with no list at all has none.
        if (m_imap->imap_connection_info)
            data = m_imap->imap_connection_info->imap_capability;
    }
    m_capabilities.clear();
    for (clistiter* it = data && data->cap_list ? clist_begin(data->cap_list) : nullptr; it;
         it = clist_next(it))
    {
        const auto* capability = static_cast<struct mailimap_capability*>(clist_content(it));
        if (capability && capability->cap_type == MAILIMAP_CAPABILITY_NAME && capability->cap_data.cap_name)
            m_capabilities.insert(QByteArray(capability->cap_data.cap_name).toUpper());
    }
}

void CImapConnection::Check(int result, const QString& what)
{
    if (result == MAILIMAP_NO_ERROR || result == MAILIMAP_NO_ERROR_AUTHENTICATED ||
        result == MAILIMAP_NO_ERROR_NON_AUTHENTICATED)
        return;
    if (result == MAILIMAP_ERROR_STREAM || result == MAILIMAP_ERROR_PARSE || result == MAILIMAP_ERROR_FATAL ||
        result == MAILIMAP_ERROR_BAD_STATE || result == MAILIMAP_ERROR_SSL)
    {
        if (m_stop.stop_requested())
            ThrowStopped(what);
        Drop();
        throw CImapConnectionLost(QStringLiteral("store \"%1\": the connection to %2 was lost during %3")
                                      .arg(m_account.StoreName, m_account.Host, what));
    }
    const QString answer =
        m_imap && m_imap->imap_response ? QString::fromUtf8(m_imap->imap_response) : QString();
    throw CStoreError(
        QStringLiteral("store \"%1\": %2 failed%3")
            .arg(m_account.StoreName, what, answer.isEmpty() ? QString() : QStringLiteral(": ") + answer));
}

QString CImapConnection::Password()
{
    if (m_password)
        return *m_password;
    if (!m_account.PasswordCommand.isEmpty())
    {
        m_password = RunPasswordCommand(m_account.StoreName, m_account.PasswordCommand);
        return *m_password;
    }
    // A password the user typed is asked for once per program run, not once per connection: the
    // run opens the store anew for each folder. It stays in this process's memory only.
    const QString key = QStringLiteral("%1@%2:%3").arg(m_account.User, m_account.Host).arg(m_account.Port);
    {
        QMutexLocker lock(&g_askedMutex);
        const auto known = g_asked.constFind(key);
        if (known != g_asked.constEnd())
        {
            m_password = *known;
            return *m_password;
        }
    }
    const std::optional<QString> asked =
        CUiService::Instance().AskPassword(QStringLiteral("Password of %1 on %2 (store \"%3\")")
                                               .arg(m_account.User, m_account.Host, m_account.StoreName));
    if (!asked)
        throw CStoreError(
            QStringLiteral("store \"%1\": no password: the profile names no password-command, and none "
                           "was typed (the question was cancelled, or there is no terminal to ask on)")
                .arg(m_account.StoreName));
    m_password = *asked;
    QMutexLocker lock(&g_askedMutex);
    g_asked.insert(key, *asked);
    return *m_password;
}

QString CImapConnection::RunPasswordCommand(const QString& storeName, const QString& command)
{
    QProcess process;
    // Its prompts (a key's passphrase) reach the user; its output is the password and stays here.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    process.closeWriteChannel();
    if (!process.waitForFinished(120000))
    {
        process.kill();
        process.waitForFinished();
        throw CStoreError(
            QStringLiteral("store \"%1\": the password command did not finish within two minutes")
                .arg(storeName));
    }
    QByteArray output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    {
        output.fill('\0');
        throw CStoreError(process.exitStatus() != QProcess::NormalExit
                              ? QStringLiteral("store \"%1\": the password command crashed").arg(storeName)
                              : QStringLiteral("store \"%1\": the password command failed (exit code %2)")
                                    .arg(storeName)
                                    .arg(process.exitCode()));
    }
    if (output.endsWith('\n'))
        output.chop(1);
    const QString password = QString::fromUtf8(output);
    output.fill('\0');
    return password;
}
