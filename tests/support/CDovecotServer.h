#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

// What a throwaway server offers.
struct ST_DOVECOT_OPTIONS
{
    bool HideMove = false;      // MOVE left out of the capabilities (the command still works)
    bool HideUidPlus = false;   // UIDPLUS left out of the capabilities (the commands still work)
    bool StartTls = true;       // false: no TLS at all, so the plain listener offers no STARTTLS
    bool WrongCertName = false; // the server certificate names only "mail.example.org"
    bool Labels = false;        // X-GM-EXT-1 announced: a server that shows one message in several folders
    bool RefuseFailedFetch = false; // a message the server cannot read is refused with NO, not dropped
};

// A Dovecot of its own for one test: 127.0.0.1 on free ports, configuration, certificates, mail and
// logs in a temporary folder, run in the foreground in its own process group and killed with it.
// Under root the server and its mail belong to an unprivileged user. The machine's own Dovecot
// configuration is never read or touched.
class CDovecotServer
{
public:
    CDovecotServer();
    ~CDovecotServer();

    CDovecotServer(const CDovecotServer&) = delete;
    CDovecotServer& operator=(const CDovecotServer&) = delete;

    // True when /usr/sbin/dovecot is installed.
    static bool IsInstalled();

    // Makes the certificates and configuration and starts the server; waits for its greeting. False
    // with the reason in Error() when it does not come up.
    bool Start(const ST_DOVECOT_OPTIONS& options = {});

    // Ends the server and every process it started.
    void Stop();

    // Kills the server and every process it started at once, as a crash would; its mail stays, and
    // Start runs it again (on new ports, with new certificates).
    void Kill();

    QString Error() const { return m_error; }
    QString User() const { return QStringLiteral("ann"); }
    QString Password() const { return QStringLiteral("S3cret-pw!"); }
    int PlainPort() const { return m_plainPort; }
    int TlsPort() const { return m_tlsPort; }

    // The PEM of the CA that signed the server certificate, and of an unrelated CA.
    QString CaFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    QString OtherCaFile() const { return m_dir.filePath(QStringLiteral("other-ca.pem")); }

    // The server's log so far.
    QByteArray Log() const;

    // The user's Maildir++ root.
    QString MaildirPath() const { return m_dir.filePath(QStringLiteral("home/ann/Maildir")); }

    // Runs doveadm against this server (for example {"expunge", "-u", "ann", "mailbox", "INBOX",
    // "uid", "3"}); true when it exits with 0. Its output is kept in the last output.
    bool Doveadm(const QStringList& args);
    QByteArray LastDoveadmOutput() const { return m_doveadmOutput; }
    // Drops every connection of the user. A session that has just logged in may not be known to
    // the server's connection registry yet; then the user's imap processes are killed instead.
    bool KickUser();
    // SIGKILLs the imap processes of this server (the master starts new ones for new connections);
    // returns how many there were.
    int KillImapProcesses();
    // The imap processes of this server that still run.
    QList<pid_t> ImapProcesses() const;

    // Delivers a message into the user's folder as it is, byte for byte (doveadm save).
    bool Save(const QString& folder, const QByteArray& message);

    // Freezes and thaws every process of the server (a stalled server).
    void Freeze();
    void Thaw();

    // The folder for the test's own files (profiles, tasks); owned by the server's user.
    QString Folder() const { return m_dir.path(); }

private:
    bool MakeCertificates(const ST_DOVECOT_OPTIONS& options);
    bool WriteConfiguration(const ST_DOVECOT_OPTIONS& options);
    bool WaitForGreeting();
    bool RunTool(const QString& program, const QStringList& args, QByteArray* output = nullptr,
                 const QByteArray& input = QByteArray());

    QTemporaryDir m_dir;
    pid_t m_pid = -1;
    int m_plainPort = 0;
    int m_tlsPort = 0;
    QString m_error;
    QByteArray m_doveadmOutput;
};

// One of the IMAP proxies of tests/support (a Python script taking the upstream port) in front of the
// server's plain port, from construction until destruction.
class CImapProxy
{
public:
    CImapProxy(const CDovecotServer& server, const QString& script);
    ~CImapProxy();

    CImapProxy(const CImapProxy&) = delete;
    CImapProxy& operator=(const CImapProxy&) = delete;

    // The port it listens on, on 127.0.0.1; 0 when it did not start, with the reason in Error().
    int Port() const { return m_port; }
    QString Error() const { return m_error; }

private:
    QProcess m_process;
    int m_port = 0;
    QString m_error;
};
