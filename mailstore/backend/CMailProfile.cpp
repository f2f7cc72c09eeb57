/*
 * Finds the mail profile and turns its text into a list of checked stores. Load picks the source,
 * LoadFile reads the bytes under a size limit, and Parse appends one store for each [group] and
 * fills it key by key. FinishStore runs once a group is complete, because the defaults and the
 * rules that link several keys must not depend on the order of the lines. Errors leave as
 * CStoreError, and those found in the text carry the file name and a line number. When there is no
 * profile file, DefaultProfile can stand in with a single maildir store.
 */
#include "mailstore/backend/CMailProfile.h"

#include "base/CUserFolders.h"
#include "mailstore/backend/CStoreError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
[[noreturn]] void Fail(const QString& fileName, int line, const QString& reason)
{
    throw CStoreError(QStringLiteral("%1:%2: %3").arg(fileName).arg(line).arg(reason));
}

// Cuts an inline comment: ";" at the start or after whitespace begins one.
QString StripComment(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        // The whitespace rule lets a value contain a semicolon: "a;b" stays whole, while "Work ;
        // main" is cut to "Work " and the caller trims the blank that is left.
        if (text[i] == QLatin1Char(';') && (i == 0 || text[i - 1].isSpace()))
            return text.left(i);
    }
    return text;
}

// Only the current user's home is expanded. A form such as "~other/Mail" comes back unchanged and
// then fails the callers' test for an absolute path.
QString ExpandHome(const QString& path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

// Compares the text as written and resolves nothing, so another name for the same machine does not
// count as loopback.
bool IsLoopback(const QString& host)
{
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") ||
           host == QLatin1String("::1") || host == QLatin1String("[::1]");
}

// Checks a finished group and fills its defaults.
void FinishStore(ST_PROFILE_STORE& store, const QString& fileName)
{
    // Errors about the group as a whole point at its header line, since a missing key has no line
    // of its own.
    const int line = store.Line;
    const QString group = QStringLiteral("[%1]").arg(store.Group);
    if (store.Name.isEmpty())
        Fail(fileName, line, QStringLiteral("store %1 has no name").arg(group));
    if (store.Type == QLatin1String("maildir"))
    {
        if (store.Path.isEmpty())
            Fail(fileName, line, QStringLiteral("maildir store %1 has no path").arg(group));
        // Port 0 means "not given" here and below: Parse accepts only 1 to 65535, so a written
        // port is never 0.
        if (!store.Host.isEmpty() || store.Port != 0 || !store.Security.isEmpty() || !store.User.isEmpty() ||
            !store.PasswordCommand.isEmpty() || !store.CaFile.isEmpty())
            Fail(fileName, line, QStringLiteral("maildir store %1 has IMAP settings").arg(group));
    }
    else if (store.Type == QLatin1String("imap"))
    {
        if (store.Host.isEmpty())
            Fail(fileName, line, QStringLiteral("IMAP store %1 has no host").arg(group));
        if (!store.Path.isEmpty() || !store.Layout.isEmpty())
            Fail(fileName, line, QStringLiteral("IMAP store %1 has maildir settings").arg(group));
        // The default has to be set before the port is chosen. A store with neither key gets "tls"
        // and so port 993; "starttls" or "none" without a port gives 143.
        if (store.Security.isEmpty())
            store.Security = QStringLiteral("tls");
        if (store.Security == QLatin1String("none") && !IsLoopback(store.Host))
            Fail(fileName, line,
                 QStringLiteral("IMAP store %1: security=none is only allowed for 127.0.0.1").arg(group));
        if (store.Port == 0)
            store.Port = store.Security == QLatin1String("tls") ? 993 : 143;
    }
    else if (store.Type.isEmpty())
    {
        Fail(fileName, line, QStringLiteral("store %1 has no type").arg(group));
    }
}
} // namespace

// Goes through the text once and throws at the first error, so a caller never receives a half-read
// profile. Each value is checked on its own as its line is read; the group as a whole is checked
// when the next header or the end of the text closes it.
CMailProfile CMailProfile::Parse(const QByteArray& text, const QString& fileName)
{
    CMailProfile profile;
    profile.m_fileName = fileName;
    QSet<QString> groups;
    QSet<QString> keys;
    ST_PROFILE_STORE* current = nullptr;

    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i)
    {
        const int lineNo = i + 1;
        QByteArray raw = lines[i];
        if (raw.endsWith('\r'))
            raw.chop(1);
        if (i == 0 && raw.startsWith("\xEF\xBB\xBF"))
            raw.remove(0, 3);
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString decoded = decoder.decode(raw);
        // NUL is valid UTF-8, so the decoder does not report it and it needs a test of its own.
        if (decoder.hasError() || raw.contains('\0'))
            Fail(fileName, lineNo, QStringLiteral("the line is not UTF-8 text"));
        const QString line = decoded.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;

        if (line.startsWith(QLatin1Char('[')))
        {
            const QString header = StripComment(line).trimmed();
            // Three characters is the shortest header, as in "[a]". "[ ]" passes this test too,
            // but its name is empty after trimming and is refused below.
            if (!header.endsWith(QLatin1Char(']')) || header.size() < 3)
                Fail(fileName, lineNo, QStringLiteral("a group header must be [name]"));
            const QString group = header.mid(1, header.size() - 2).trimmed();
            if (group.isEmpty() || group.contains(QLatin1Char('[')) || group.contains(QLatin1Char(']')))
                Fail(fileName, lineNo, QStringLiteral("a group header must be [name]"));
            if (groups.contains(group))
                Fail(fileName, lineNo, QStringLiteral("the group [%1] appears twice").arg(group));
            // The previous store must be finished before the append below: appending may move the
            // stores in memory and leave current dangling, which is why current is taken afresh
            // from the list afterwards.
            if (current)
                FinishStore(*current, fileName);
            groups.insert(group);
            // Keys must be unique within one group only, so the next group may use the same ones
            // again.
            keys.clear();
            profile.m_stores.append(ST_PROFILE_STORE());
            current = &profile.m_stores.last();
            current->Group = group;
            current->Line = lineNo;
            continue;
        }

        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Position 0 means that nothing stands before the "=". As the line is already trimmed, any
        // later position gives a key that is not empty.
        if (eq <= 0)
            Fail(fileName, lineNo, QStringLiteral("expected key=value or [group]"));
        const QString key = line.left(eq).trimmed();
        // Only the first "=" separates, so "password-command=get --id=3" keeps "get --id=3" as its
        // value. The comment is cut before trimming because the blank in front of ";" is what
        // marks it.
        const QString value = StripComment(line.mid(eq + 1)).trimmed();
        // This has to come before the duplicate test, whose message reads current->Group.
        if (!current)
            Fail(fileName, lineNo, QStringLiteral("\"%1\" comes before any [group]").arg(key));
        if (keys.contains(key))
            Fail(fileName, lineNo, QStringLiteral("\"%1\" is given twice in [%2]").arg(key, current->Group));
        keys.insert(key);

        if (key == QLatin1String("name"))
        {
            current->Name = value;
        }
        else if (key == QLatin1String("type"))
        {
            if (value != QLatin1String("maildir") && value != QLatin1String("imap"))
                Fail(fileName, lineNo, QStringLiteral("type must be maildir or imap, not \"%1\"").arg(value));
            current->Type = value;
        }
        else if (key == QLatin1String("path"))
        {
            const QString path = ExpandHome(value);
            // An empty value is refused here as well, so in FinishStore an empty Path can only
            // mean that the key was not given.
            if (!QDir::isAbsolutePath(path))
                Fail(fileName, lineNo, QStringLiteral("path must be absolute or start with ~/"));
            // Removes "." and ".." parts and a trailing slash: with the home folder /home/u,
            // "~/Mail/../Old/" is stored as "/home/u/Old".
            current->Path = QDir::cleanPath(path);
        }
        else if (key == QLatin1String("layout"))
        {
            if (value != QLatin1String("maildir++") && value != QLatin1String("nested"))
                Fail(fileName, lineNo,
                     QStringLiteral("layout must be maildir++ or nested, not \"%1\"").arg(value));
            current->Layout = value;
        }
        else if (key == QLatin1String("host"))
        {
            if (value.isEmpty() || value.contains(QLatin1Char(' ')) || value.contains(QLatin1Char('/')))
                Fail(fileName, lineNo, QStringLiteral("host must be a host name or address"));
            current->Host = value;
        }
        else if (key == QLatin1String("port"))
        {
            bool ok = false;
            const int port = value.toInt(&ok);
            if (!ok || port < 1 || port > 65535)
                Fail(fileName, lineNo, QStringLiteral("port must be a number from 1 to 65535"));
            current->Port = port;
        }
        else if (key == QLatin1String("security"))
        {
            if (value != QLatin1String("tls") && value != QLatin1String("starttls") &&
                value != QLatin1String("none"))
                Fail(fileName, lineNo, QStringLiteral("security must be tls, starttls or none"));
            current->Security = value;
        }
        else if (key == QLatin1String("user"))
        {
            current->User = value;
        }
        else if (key == QLatin1String("password-command"))
        {
            current->PasswordCommand = value;
        }
        else if (key == QLatin1String("ca-file"))
        {
            const QString path = ExpandHome(value);
            if (!QDir::isAbsolutePath(path))
                Fail(fileName, lineNo, QStringLiteral("ca-file must be absolute or start with ~/"));
            current->CaFile = QDir::cleanPath(path);
        }
        else if (key == QLatin1String("password"))
        {
            // The value is never echoed: it may be a password.
            Fail(fileName, lineNo,
                 QStringLiteral("a password is never read from this file; use password-command"));
        }
        else
        {
            // Keys are compared case-sensitively, so "Password" also ends here. The message names
            // the key but not its value.
            Fail(fileName, lineNo, QStringLiteral("unknown key \"%1\"").arg(key));
        }
    }
    if (current)
        FinishStore(*current, fileName);
    return profile;
}

CMailProfile CMailProfile::LoadFile(const QString& fileName)
{
    const qint64 limit = 1024 * 1024;
    auto fail = [&](const QString& why)
    { throw CStoreError(QStringLiteral("%1: cannot read the profile: %2").arg(fileName, why)); };
    // Without O_NONBLOCK a FIFO would block the open until something writes to it.
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st;
    // Asking the open descriptor rather than the path ensures that the file tested is the one read
    // below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        fail(QStringLiteral("it is not a regular file"));
    }
    // A profile is a few lines; a huge file is a mistake, not a profile.
    if (st.st_size > limit)
    {
        ::close(fd);
        throw CStoreError(QStringLiteral("%1: the profile is larger than 1 MiB").arg(fileName));
    }
    QByteArray text;
    char buffer[65536];
    for (;;)
    {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            // close may change errno, so the read error is saved first.
            const int error = errno;
            ::close(fd);
            fail(QString::fromLocal8Bit(std::strerror(error)));
        }
        if (n == 0)
            break;
        // The size is tested after each block, so text never holds more than the limit plus one
        // buffer, 1,048,576 + 65,536 bytes, before the read is given up.
        text.append(buffer, n);
        // The file may grow while it is read.
        if (text.size() > limit)
        {
            ::close(fd);
            throw CStoreError(QStringLiteral("%1: the profile is larger than 1 MiB").arg(fileName));
        }
    }
    ::close(fd);
    return Parse(text, fileName);
}

// This store does not pass through FinishStore, so all that a maildir store requires, a name and a
// path, must be set here.
CMailProfile CMailProfile::DefaultProfile(const QString& maildirPath)
{
    CMailProfile profile;
    ST_PROFILE_STORE store;
    store.Group = QStringLiteral("default");
    store.Name = QStringLiteral("Mailbox");
    store.Type = QStringLiteral("maildir");
    store.Path = QDir::cleanPath(maildirPath);
    profile.m_stores.append(store);
    return profile;
}

// The first source present decides: the file named by QUORVEL_PROFILE, then profile.ini in the
// configuration folder, then ~/Maildir. If a chosen file cannot be read or has an error, the
// exception goes to the caller and no later source is tried, so a mistake in a profile does not
// silently open a different mailbox.
CMailProfile CMailProfile::Load()
{
    const QString explicitFile = qEnvironmentVariable("QUORVEL_PROFILE");
    if (!explicitFile.isEmpty())
        return LoadFile(explicitFile);

    const QString configFile = CUserFolders::ConfigFolder() + QStringLiteral("/profile.ini");
    // A folder of this name also counts as existing; LoadFile then reports that it is not a
    // regular file.
    if (QFileInfo::exists(configFile))
        return LoadFile(configFile);

    const QString maildir = QDir::homePath() + QStringLiteral("/Maildir");
    if (QFileInfo(maildir).isDir())
        return DefaultProfile(maildir);
    // Finding no source is not an error: the caller gets a profile to which no store was added.
    return CMailProfile();
}
