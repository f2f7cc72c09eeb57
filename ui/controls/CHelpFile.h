#pragma once

#include <QString>
#include <QStringList>

// The help guide "Quorvel.html": looked up in the working folder, then in the installed data folder.
class CHelpFile
{
public:
    // The file name of the guide.
    static QString FileName();

    // The folders searched, in order: the working folder, the data folder beside the program
    // (<program folder>/../share/quorvel), the data folder the program was installed with.
    static QStringList SearchFolders(const QString& workingFolder);

    // The first existing guide in the folders, or an empty text.
    static QString Find(const QStringList& folders);

    // Opens the guide with the system; when none is found, says so and names the file looked for.
    static void Open(const QStringList& folders);

    // The message shown when no guide is found.
    static QString MissingMessage();
};
