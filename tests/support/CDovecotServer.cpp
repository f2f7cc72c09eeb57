#include "tests/support/CDovecotServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const char* const kDovecot = "/usr/sbin/dovecot";

// A port on 127.0.0.1 that nobody listens on now.
int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The first line the server sends on a plain connection to the port, or empty.
QByteArray Greeting(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    // Two seconds for each read, not for the whole line, so a port that accepts but stays silent
    // cannot block the caller for good.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    QByteArray line;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    {
        char c = 0;
        while (line.size() < 1024 && ::read(fd, &c, 1) == 1 && c != '\n')
            line.append(c);
    }
    ::close(fd);
    return line;
}

// Replaces the file's old content. A write that takes fewer bytes than given counts as a failure
// too.
bool WriteText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// One account in two forms: the names go into Dovecot's default user and group settings, the
// numbers into the uid and gid settings and into chown.
struct ST_RUN_AS
{
    QByteArray User;
    QByteArray Group;
    uid_t Uid = 0;
    gid_t Gid = 0;
};

// Dovecot refuses to run its login processes as root: under root everything runs as nobody.
ST_RUN_AS RunAs()
{
    ST_RUN_AS runAs;
    if (::geteuid() == 0)
    {
        const passwd* user = ::getpwnam("nobody");
        const group* group = ::getgrnam("nogroup");
        runAs.User = "nobody";
        runAs.Group = "nogroup";
        // 65534 stands in when the account database has no such entry, so the numbers are filled
        // in either way.
        runAs.Uid = user ? user->pw_uid : 65534;
        runAs.Gid = group ? group->gr_gid : 65534;
    }
    else
    {
        const passwd* user = ::getpwuid(::geteuid());
        const group* group = ::getgrgid(::getegid());
        // getpwuid returns null for an id without an account entry, as can happen in a container;
        // the name is then empty while the ids stay valid.
        runAs.User = user ? QByteArray(user->pw_name) : QByteArray();
        runAs.Group = group ? QByteArray(group->gr_name) : QByteArray();
        runAs.Uid = ::geteuid();
        runAs.Gid = ::getegid();
    }
    return runAs;
}
} // namespace

CDovecotServer::CDovecotServer() = default;

CDovecotServer::~CDovecotServer()
{
    // The destructor's body runs before the members are destroyed, so the server has ended before
    // m_dir goes.
    Stop();
}

bool CDovecotServer::IsInstalled()
{
    return QFileInfo(QString::fromLatin1(kDovecot)).isExecutable();
}

// Runs a program to its end with input on its standard input. Returns true only for a normal exit
// with code 0; otherwise m_error says what went wrong.
bool CDovecotServer::RunTool(const QString& program, const QStringList& args, QByteArray* output,
                             const QByteArray& input)
{
    QProcess process;
    // With both streams merged, what the tool writes to standard error also reaches the m_error
    // text below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    process.write(input);
    // Gives the tool its end of input once the data is written. Without it a tool that reads to
    // the end, such as doveadm save, would wait until the timeout.
    process.closeWriteChannel();
    // This is also false when the program could not be started. Output is left as it was on this
    // path.
    if (!process.waitForFinished(60000))
    {
        m_error = QStringLiteral("%1 did not finish").arg(program);
        process.kill();
        process.waitForFinished();
        return false;
    }
    const QByteArray text = process.readAll();
    // Handed over before the exit code is checked, so the caller sees the output of a failed run
    // too.
    if (output)
        *output = text;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    {
        m_error = QStringLiteral("%1 %2 failed: %3")
                      .arg(program, args.join(QLatin1Char(' ')), QString::fromLocal8Bit(text));
        return false;
    }
    return true;
}

// Creates two separate authorities and one server certificate signed by the first. A client that
// trusts just other-ca.pem therefore cannot verify server.pem.
bool CDovecotServer::MakeCertificates(const ST_DOVECOT_OPTIONS& options)
{
    const QString certtool = QStringLiteral("certtool");
    const auto path = [this](const char* name) { return m_dir.filePath(QLatin1String(name)); };
    const QByteArray serverNames =
        options.WrongCertName ? QByteArray("cn = \"mail.example.org\"\ndns_name = \"mail.example.org\"\n")
                              : QByteArray("cn = \"localhost\"\ndns_name = \"localhost\"\n"
                                           "ip_address = \"127.0.0.1\"\n");
    if (!WriteText(path("ca.tmpl"),
                   "cn = \"Quorvel Test CA\"\nca\ncert_signing_key\nexpiration_days = 3\n") ||
        !WriteText(path("other-ca.tmpl"),
                   "cn = \"Unrelated Test CA\"\nca\ncert_signing_key\nexpiration_days = 3\n") ||
        !WriteText(path("server.tmpl"),
                   serverNames + "tls_www_server\nsigning_key\nencryption_key\nexpiration_days = 3\n"))
    {
        m_error = QStringLiteral("cannot write the certificate templates");
        return false;
    }
    for (const char* key : {"ca.key", "other-ca.key", "server.key"})
    {
        if (!RunTool(certtool, {QStringLiteral("--generate-privkey"), QStringLiteral("--key-type=ecdsa"),
                                QStringLiteral("--outfile"), path(key)}))
            return false;
    }
    // The order matters: the server's certificate is signed with ca.pem and ca.key, so ca.pem has
    // to exist first. The chain ends at the first failure.
    return RunTool(certtool, {QStringLiteral("--generate-self-signed"), QStringLiteral("--load-privkey"),
                              path("ca.key"), QStringLiteral("--template"), path("ca.tmpl"),
                              QStringLiteral("--outfile"), path("ca.pem")}) &&
           RunTool(certtool, {QStringLiteral("--generate-self-signed"), QStringLiteral("--load-privkey"),
                              path("other-ca.key"), QStringLiteral("--template"), path("other-ca.tmpl"),
                              QStringLiteral("--outfile"), path("other-ca.pem")}) &&
           RunTool(certtool,
                   {QStringLiteral("--generate-certificate"), QStringLiteral("--load-privkey"),
                    path("server.key"), QStringLiteral("--load-ca-certificate"), path("ca.pem"),
                    QStringLiteral("--load-ca-privkey"), path("ca.key"), QStringLiteral("--template"),
                    path("server.tmpl"), QStringLiteral("--outfile"), path("server.pem")});
}

// Writes everything the server needs under m_dir for the ports now in m_plainPort and m_tlsPort,
// so it has to run again whenever these change. Running it again overwrites the two text files and
// leaves mail in the Maildir alone.
bool CDovecotServer::WriteConfiguration(const ST_DOVECOT_OPTIONS& options)
{
    const ST_RUN_AS runAs = RunAs();
    const QByteArray dir = QFile::encodeName(m_dir.path());
    // This list replaces the one Dovecot would announce. Removing MOVE or UIDPLUS below changes
    // the announcement; nothing in this configuration turns the command itself off.
    QByteArrayList capabilities = {
        "IMAP4rev1", "SASL-IR",     "LOGIN-REFERRALS", "ID",       "ENABLE",    "IDLE",
        "SORT",      "LITERAL+",    "UNSELECT",        "CHILDREN", "NAMESPACE", "UIDPLUS",
        "MOVE",      "SPECIAL-USE", "LIST-EXTENDED",   "ESEARCH",  "CONDSTORE", "I18NLEVEL=1"};
    if (options.HideMove)
        capabilities.removeAll("MOVE");
    if (options.HideUidPlus)
        capabilities.removeAll("UIDPLUS");
    if (options.Labels)
        capabilities.append("X-GM-EXT-1");

    QByteArray conf;
    conf += "base_dir = " + dir + "/run\n";
    conf += "state_dir = " + dir + "/state\n";
    conf += "log_path = " + dir + "/dovecot.log\n";
    conf += "info_log_path = " + dir + "/dovecot.log\n";
    conf += "debug_log_path = " + dir + "/dovecot.log\n";
    conf += "instance_name = quorvel-test-" + QByteArray::number(m_plainPort) + "\n";
    conf += "protocols = imap\n";
    conf += "listen = 127.0.0.1\n";
    conf += "ssl = " + QByteArray(options.StartTls ? "yes" : "no") + "\n";
    // The "<" makes Dovecot read the value from the named file instead of taking the path as the
    // value.
    if (options.StartTls)
    {
        conf += "ssl_cert = <" + dir + "/server.pem\n";
        conf += "ssl_key = <" + dir + "/server.key\n";
    }
    conf += "disable_plaintext_auth = no\n";
    conf += "auth_mechanisms = plain login\n";
    conf += "auth_verbose = yes\n";
    conf += "login_trusted_networks =\n";
    conf += "default_login_user = " + runAs.User + "\n";
    conf += "default_internal_user = " + runAs.User + "\n";
    conf += "default_internal_group = " + runAs.Group + "\n";
    // Dovecot refuses mail users whose ids lie below these bounds, so they are set to the very ids
    // the mail is accessed with.
    conf += "first_valid_uid = " + QByteArray::number(runAs.Uid) + "\n";
    conf += "first_valid_gid = " + QByteArray::number(runAs.Gid) + "\n";
    conf += "mail_uid = " + QByteArray::number(runAs.Uid) + "\n";
    conf += "mail_gid = " + QByteArray::number(runAs.Gid) + "\n";
    // The "~" is the home from the static userdb below, home/ plus the user name inside the
    // temporary folder.
    conf += "mail_location = maildir:~/Maildir\n";
    conf += "imap_capability = " + capabilities.join(' ') + "\n";
    // A fetch that fails is then answered with NO after the other replies, and the connection
    // stays open.
    if (options.RefuseFailedFetch)
        conf += "imap_fetch_failure = no-after\n";
    conf +=
        "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + dir + "/passwd\n}\n";
    conf += "userdb {\n  driver = static\n  args = uid=" + QByteArray::number(runAs.Uid) +
            " gid=" + QByteArray::number(runAs.Gid) + " home=" + dir + "/home/%u\n}\n";
    conf += "namespace inbox {\n  inbox = yes\n  separator = /\n"
            "  mailbox Papierkorb {\n    special_use = \\Trash\n  }\n}\n";
    conf += "service imap-login {\n  inet_listener imap {\n    address = 127.0.0.1\n    port = " +
            QByteArray::number(m_plainPort) + "\n  }\n";
    if (options.StartTls)
        conf +=
            "  inet_listener imaps {\n    address = 127.0.0.1\n    port = " + QByteArray::number(m_tlsPort) +
            "\n    ssl = yes\n  }\n";
    else
        conf += "  inet_listener imaps {\n    port = 0\n  }\n";
    conf += "}\n";
    // The tests run many connections in a row.
    conf += "service anvil {\n  client_limit = 1000\n}\n";
    conf += "service pop3-login {\n  inet_listener pop3 {\n    port = 0\n  }\n"
            "  inet_listener pop3s {\n    port = 0\n  }\n}\n";
    conf += "service submission-login {\n  inet_listener submission {\n    port = 0\n  }\n}\n";
    conf += "service lmtp {\n  unix_listener lmtp {\n    mode = 0600\n  }\n}\n";

    // The empty fields after the password are the ones for ids, home and the like; the static
    // userdb supplies those.
    const QByteArray passwd = User().toUtf8() + ":{PLAIN}" + Password().toUtf8() + "::::::\n";
    if (!WriteText(m_dir.filePath(QStringLiteral("dovecot.conf")), conf) ||
        !WriteText(m_dir.filePath(QStringLiteral("passwd")), passwd) ||
        !QDir().mkpath(MaildirPath() + QStringLiteral("/cur")) ||
        !QDir().mkpath(MaildirPath() + QStringLiteral("/new")) ||
        !QDir().mkpath(MaildirPath() + QStringLiteral("/tmp")))
    {
        m_error = QStringLiteral("cannot write the server's configuration");
        return false;
    }
    // The server's user owns its folder; the test (root) can still read everything.
    if (::geteuid() == 0)
    {
        // The iterator below lists just what is inside the folder, so the folder itself is changed
        // here.
        bool owned = ::chown(dir.constData(), runAs.Uid, runAs.Gid) == 0;
        QDirIterator it(m_dir.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            owned = ::chown(QFile::encodeName(it.next()).constData(), runAs.Uid, runAs.Gid) == 0 && owned;
        if (!owned)
        {
            m_error =
                QStringLiteral("cannot give the server's folder to %1").arg(QString::fromLatin1(runAs.User));
            return false;
        }
    }
    return true;
}

// Returns true once the server greets on the plain port. m_pid is overwritten here, so a running
// server has to be ended with Stop or Kill before another Start. Each call picks new ports, so
// callers must read them again afterwards.
bool CDovecotServer::Start(const ST_DOVECOT_OPTIONS& options)
{
    if (!IsInstalled())
    {
        m_error = QStringLiteral("%1 is not installed").arg(QLatin1String(kDovecot));
        return false;
    }
    if (!m_dir.isValid())
    {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // Certificates are made in both cases. Without StartTls the caller's options are not passed
    // on, so WrongCertName has an effect only together with StartTls.
    if ((options.StartTls && !MakeCertificates(options)) || (!options.StartTls && !MakeCertificates({})))
        return false;
    // A port found free can be taken before the server binds it (by another test's server, or as the
    // local port of any connection): the server then ends at once, and starts again on other ports.
    for (int attempt = 1;; ++attempt)
    {
        m_plainPort = FreePort();
        m_tlsPort = FreePort();
        // The first port is free again once FreePort has closed its socket, so the second call may
        // return the same number.
        while (m_tlsPort == m_plainPort)
            m_tlsPort = FreePort();
        if (m_plainPort == 0 || m_tlsPort == 0)
        {
            m_error = QStringLiteral("no free port");
            return false;
        }
        if (!WriteConfiguration(options))
            return false;

        // Built before the fork, so that the child has nothing left to allocate and goes straight
        // to exec.
        const QByteArray conf = QFile::encodeName(m_dir.filePath(QStringLiteral("dovecot.conf")));
        const pid_t pid = ::fork();
        if (pid < 0)
        {
            m_error = QStringLiteral("cannot start the server");
            return false;
        }
        // Child and parent both set the process group, so it exists whichever of them runs first.
        // Signals to -m_pid depend on it.
        if (pid == 0)
        {
            ::setpgid(0, 0);
            // -F keeps Dovecot in the foreground. Otherwise it would detach, and m_pid would name
            // a process that has already ended.
            const char* const argv[] = {kDovecot, "-F", "-c", conf.constData(), nullptr};
            ::execv(kDovecot, const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::setpgid(pid, pid);
        m_pid = pid;
        if (WaitForGreeting())
            return true;
        // Read before Stop, so that the messages of the shutdown do not mix with the cause.
        const QByteArray log = Log();
        Stop();
        // Attempts 1 to 4 may be repeated; when the fifth fails, its error is returned even if a
        // port was taken again.
        if (attempt < 5 && log.contains("Address already in use"))
        {
            // The old log would still contain the phrase, and a different failure in the next
            // attempt would pass for another port clash.
            QFile::remove(m_dir.filePath(QStringLiteral("dovecot.log")));
            continue;
        }
        // Adds to the reason set by WaitForGreeting, giving for example "the server ended at once;
        // log: ...".
        m_error += QStringLiteral("; log: ") + QString::fromUtf8(log);
        return false;
    }
}

// Polls for about 20 seconds; a last Greeting that waits on its read timeout can run past that.
// Just the plain port is tried.
bool CDovecotServer::WaitForGreeting()
{
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired())
    {
        int status = 0;
        // A failed exec also ends up here, as the child then exits with 127. The process is reaped
        // by this call, so m_pid is cleared to keep later signals from a process that reuses the
        // number.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
            m_pid = -1;
            m_error = QStringLiteral("the server ended at once");
            return false;
        }
        if (Greeting(m_plainPort).startsWith("* OK"))
            return true;
        QThread::msleep(50);
    }
    m_error = QStringLiteral("the server sent no greeting");
    return false;
}

// Asks the whole group to end and kills what remains after at most five seconds. SIGCONT goes
// first because a group stopped by Freeze would not act on SIGTERM until it continued.
void CDovecotServer::Stop()
{
    // This guard is vital: with m_pid at -1, kill(-m_pid) would signal process 1, and with 0 the
    // test's own group.
    if (m_pid <= 0)
        return;
    ::kill(-m_pid, SIGCONT);
    ::kill(-m_pid, SIGTERM);
    QDeadlineTimer deadline(5000);
    int status = 0;
    // waitpid returns 0 while the master still runs. If it is reaped here, the blocking waitpid
    // below finds no child and returns at once.
    while (::waitpid(m_pid, &status, WNOHANG) == 0 && !deadline.hasExpired())
        QThread::msleep(20);
    // Whatever is left of the group (a stuck child) goes too.
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

// Ends the server without a chance to clean up, like a crash. SIGKILL also works on a frozen
// group, so no SIGCONT is needed.
void CDovecotServer::Kill()
{
    if (m_pid <= 0)
        return;
    ::kill(-m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

// Empty both for an empty log and for one that cannot be opened.
QByteArray CDovecotServer::Log() const
{
    QFile file(m_dir.filePath(QStringLiteral("dovecot.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The -c option points doveadm at this server's configuration rather than the system's. What it
// prints is kept in m_doveadmOutput.
bool CDovecotServer::Doveadm(const QStringList& args)
{
    return RunTool(QStringLiteral("/usr/bin/doveadm"),
                   QStringList{QStringLiteral("-c"), m_dir.filePath(QStringLiteral("dovecot.conf"))} + args,
                   &m_doveadmOutput);
}

// Drops the user's connections and waits until the processes behind them are gone. Returns false
// only when the kick keeps failing, no imap process can be killed, and the deadline passes.
bool CDovecotServer::KickUser()
{
    // Both loops below share these ten seconds.
    const QDeadlineTimer deadline(10000);
    // Taken before the kick, so a client that reconnects meanwhile gets a process that is neither
    // waited for nor killed at the deadline.
    const QList<pid_t> serving = ImapProcesses();
    while (!Doveadm({QStringLiteral("kick"), User()}))
    {
        // The registry can lag far behind on a busy machine; ending the user's imap processes drops
        // the connections just the same (the account has one user).
        if (KillImapProcesses() > 0)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
    // A kicked process ends in its own time, and on a busy machine it may still answer the next
    // command: the connections are gone only once the processes that served them are.
    const auto stillServing = [&]()
    {
        const QList<pid_t> now = ImapProcesses();
        return std::any_of(serving.begin(), serving.end(), [&](pid_t pid) { return now.contains(pid); });
    };
    while (stillServing())
    {
        // Out of time, the old processes are killed outright, and the result is still true.
        if (deadline.hasExpired())
        {
            for (const pid_t pid : serving)
                ::kill(pid, SIGKILL);
            break;
        }
        QThread::msleep(20);
    }
    return true;
}

// Lists the direct children of the master whose name is exactly "imap", so imap-login is left out.
// Empty when no server runs.
QList<pid_t> CDovecotServer::ImapProcesses() const
{
    QList<pid_t> found;
    if (m_pid <= 0)
        return found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
    {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        // /proc also holds folders that are not processes, such as "sys"; their names do not
        // convert to a number.
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // A process can end between the listing and this open, so a failure here is normal.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces, so split after its last parenthesis.
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // For "812 (imap) S 700 ..." the parentheses are at 4 and 9: the name is the 4 bytes from
        // 5, and the rest from 11 starts with state "S" and parent "700".
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        // An ended process the master has not reaped yet serves no connection.
        if (line.mid(open + 1, close - open - 1) == "imap" && rest.size() > 1 && rest.at(0) != "Z" &&
            rest.at(1).toInt() == m_pid)
            found.append(pid);
    }
    return found;
}

// Counts the signals that were sent, not the processes that have already ended. One that vanished
// after the listing is not counted, so 0 tells KickUser that nothing was dropped.
int CDovecotServer::KillImapProcesses()
{
    int killed = 0;
    for (const pid_t pid : ImapProcesses())
    {
        if (::kill(pid, SIGKILL) == 0)
            ++killed;
    }
    return killed;
}

// The stopped processes keep their sockets open, so clients see a server that falls silent rather
// than a closed connection. Thaw lets it go on.
void CDovecotServer::Freeze()
{
    if (m_pid > 0)
        ::kill(-m_pid, SIGSTOP);
}

void CDovecotServer::Thaw()
{
    if (m_pid > 0)
        ::kill(-m_pid, SIGCONT);
}

// Delivers the message through doveadm's standard input, which is why it calls RunTool directly:
// Doveadm passes no input.
bool CDovecotServer::Save(const QString& folder, const QByteArray& message)
{
    return RunTool(QStringLiteral("/usr/bin/doveadm"),
                   {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("dovecot.conf")),
                    QStringLiteral("save"), QStringLiteral("-u"), User(), QStringLiteral("-m"), folder},
                   &m_doveadmOutput, message);
}

// Starts the script with the server's plain port as its argument and expects the proxy's own port
// as the first line of its output. The server's port is read once here, so the server must have
// started before, and a proxy made before a restart still points to the old port.
CImapProxy::CImapProxy(const CDovecotServer& server, const QString& script)
{
    m_process.start(QStringLiteral("python3"),
                    {qEnvironmentVariable("QUORVEL_SOURCE_DIR") + QStringLiteral("/tests/support/") + script,
                     QString::number(server.PlainPort())});
    if (!m_process.waitForReadyRead(10000))
    {
        m_error = script + QStringLiteral(" did not start: ") +
                  QString::fromLocal8Bit(m_process.readAllStandardError());
        return;
    }
    // Text that is not a number converts to 0 and so fails the check below.
    m_port = m_process.readLine().trimmed().toInt();
    if (m_port <= 0)
    {
        m_port = 0;
        m_error = script + QStringLiteral(" named no port");
    }
}

CImapProxy::~CImapProxy()
{
    // Waiting after the kill lets the script end and be reaped before m_process is destroyed.
    m_process.kill();
    m_process.waitForFinished();
}
