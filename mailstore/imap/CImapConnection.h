#pragma once

#include "mailstore/backend/CStoreError.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

struct mailimap;
struct mailimap_capability_data;

// How to reach and log in to one IMAP account.
struct ST_IMAP_ACCOUNT
{
    QString StoreName; // for messages
    QString Host;
    int Port = 993;
    QString Security; // "tls", "starttls" or "none"
    QString User;
    QString PasswordCommand; // empty: the password is asked for through the UI service
    QString CaFile;          // PEM of further CAs to trust; may be empty
    int TimeoutSeconds = 30; // a connection that stays silent this long is taken as lost
};

// The connection was lost (dropped, stalled, unreadable answer): the command in flight may or may
// not have been carried out.
class CImapConnectionLost : public CStoreError
{
public:
    using CStoreError::CStoreError;
};

// The run's stop ended the command in flight (or refused to connect): nothing more is sent until the
// stop is withdrawn.
class CImapStopped : public CStoreError
{
public:
    using CStoreError::CStoreError;
};

// One IMAP connection over libetpan: connects, checks the server's certificate itself before any
// command, logs in, and reports every failure as a CStoreError that names the store and never the
// password. The password is fetched once (command or UI service) and kept in memory for the
// object's life; one the user typed is kept in memory for the rest of the program's run. libetpan's traffic
// goes to the store log category with LOGIN and AUTHENTICATE lines redacted and no message contents.
// A stop token, once set, cancels the command in flight from whichever thread requests the stop: the
// socket is shut down, libetpan fails the command, and the call throws CImapStopped.
class CImapConnection
{
public:
    explicit CImapConnection(const ST_IMAP_ACCOUNT& account);
    ~CImapConnection();

    CImapConnection(const CImapConnection&) = delete;
    CImapConnection& operator=(const CImapConnection&) = delete;

    // Connects and logs in unless connected; throws CStoreError when it cannot.
    void Open();

    // Closes the connection (without LOGOUT when it is already lost); the next Open connects anew.
    void Drop();

    bool IsOpen() const { return m_imap != nullptr; }

    // The session of an open connection.
    mailimap* Session() const { return m_imap; }

    // True when the logged-in server announced the capability (upper case, e.g. "UIDPLUS").
    bool Has(const char* capability) const { return m_capabilities.contains(QByteArray(capability)); }

    // Throws for a libetpan result other than success: CImapConnectionLost when the connection is
    // gone (it is dropped), else CStoreError with the server's answer. what names the step.
    void Check(int result, const QString& what);

    const ST_IMAP_ACCOUNT& Account() const { return m_account; }

    // From now on a stop requested on stop cancels the command in flight and refuses to connect.
    void SetStopToken(std::stop_token stop);

    // Commands sent over this object's connections so far, and by every connection of the process.
    quint64 CommandsSent() const { return m_commands.load(); }
    static quint64 CommandsSentByAll();

    // The password of a command: its standard output without one trailing newline. Throws
    // CStoreError naming the store (never the output) when the command fails.
    static QString RunPasswordCommand(const QString& storeName, const QString& command);

private:
    void Connect();
    // A connected socket to the account's host and port, or -1 with the reason.
    int ConnectSocket(QString* why);
    // Shuts the socket down from any thread; the command in flight fails.
    void Interrupt();
    [[noreturn]] void ThrowStopped(const QString& what);
    void VerifyPeer();
    void Login();
    // Reads the capabilities from the server, or from data already received.
    void ReadCapabilities(mailimap_capability_data* known = nullptr);
    QString Password();

    ST_IMAP_ACCOUNT m_account;
    mailimap* m_imap = nullptr;
    void* m_logState = nullptr; // what the traffic logger knows of this connection
    QByteArray m_serverName;    // SNI: the host name, empty for an address
    QSet<QByteArray> m_capabilities;
    std::optional<QString> m_password;
    std::atomic<quint64> m_commands{0};
    // A second descriptor of the connection's socket, kept by this object so that another thread may
    // shut the socket down without racing libetpan closing its own descriptor.
    std::mutex m_socketMutex;
    int m_interruptFd = -1;
    std::stop_token m_stop;
    std::unique_ptr<std::stop_callback<std::function<void()>>> m_stopCallback; // last: it may call Interrupt
};
