#pragma once

#include <QList>
#include <QString>

// One store of the profile, in the order of the file. Fields a store type does not use stay empty.
struct ST_PROFILE_STORE
{
    QString Group;           // the [group] name
    int Line = 0;            // the line of the [group] header (0 for the default profile)
    QString Name;            // display name
    QString Type;            // "maildir" or "imap"
    QString Path;            // maildir: absolute folder path ("~/" expanded)
    QString Layout;          // maildir: "maildir++", "nested" or empty (detected)
    QString Host;            // imap
    int Port = 0;            // imap: 993 for tls, 143 otherwise, unless given
    QString Security;        // imap: "tls" (default), "starttls" or "none"
    QString User;            // imap
    QString PasswordCommand; // imap: a command whose standard output is the password; never the password
    QString CaFile;          // imap: a PEM file of further CAs to trust for the server's certificate
};

// The mail-store profile: which stores the session opens. INI text, one [group] per store:
//   [store1]
//   name=Personal Folders
//   type=maildir
//   path=~/Maildir
//   layout=maildir++        ; or nested; omitted: detected
//   [store2]
//   name=Work
//   type=imap
//   host=mail.example.org
//   port=993                ; omitted: 993 for tls, 143 otherwise
//   security=tls            ; or starttls, or none (only for 127.0.0.1)
//   user=ann
//   password-command=pass show mail/work   ; omitted: asked for
//   ca-file=~/work-ca.pem   ; further CAs to trust, for a private CA
// Full-line comments start with ";" or "#"; an inline comment is ";" after whitespace. A password is
// never read from the file: a "password" key is an error, "password-command" gives the command.
class CMailProfile
{
public:
    // Loads the profile in effect: $QUORVEL_PROFILE when set (the file must exist), else
    // $XDG_CONFIG_HOME/quorvel/profile.ini (~/.config when unset), else the default profile: the store
    // "Mailbox" at ~/Maildir when that folder exists, or no store. Throws CStoreError naming the file
    // and line of the first line that cannot be read.
    static CMailProfile Load();

    // Reads a profile file; throws CStoreError (file and line) when it cannot be read or parsed.
    static CMailProfile LoadFile(const QString& fileName);

    // Parses profile text; fileName is only used in error messages.
    static CMailProfile Parse(const QByteArray& text, const QString& fileName);

    // The profile with one maildir store "Mailbox" at the given folder.
    static CMailProfile DefaultProfile(const QString& maildirPath);

    // The file this profile came from; empty for the default profile.
    QString FileName() const { return m_fileName; }

    // The stores, in file order.
    const QList<ST_PROFILE_STORE>& Stores() const { return m_stores; }

private:
    QString m_fileName;
    QList<ST_PROFILE_STORE> m_stores;
};
