/*
 * Locates the help guide on disk and hands it to the system. SearchFolders builds the ordered list
 * that Open passes to Find, and an empty result from Find becomes a warning box.
 */
#include "ui/controls/CHelpFile.h"

#include "base/CUiService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString CHelpFile::FileName()
{
    return QStringLiteral("Quorvel.html");
}

QStringList CHelpFile::SearchFolders(const QString& workingFolder)
{
    QStringList folders;
    folders.append(workingFolder);
    // cleanPath resolves the ".." in the text: "/opt/q/bin" gives "/opt/q/share/quorvel".
    folders.append(
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/quorvel")));
#ifdef QUORVEL_DATA_DIR
    folders.append(QStringLiteral(QUORVEL_DATA_DIR));
#endif
    // The first of two equal entries stays, so the search priority is unchanged.
    folders.removeDuplicates();
    return folders;
}

QString CHelpFile::Find(const QStringList& folders)
{
    for (const QString& folder : folders)
    {
        // QDir treats an empty path as the current directory, which would then be searched
        // unasked.
        if (folder.isEmpty())
            continue;
        const QFileInfo file(QDir(folder).filePath(FileName()));
        if (file.isFile())
            return file.absoluteFilePath();
    }
    return {};
}

void CHelpFile::Open(const QStringList& folders)
{
    const QString path = Find(folders);
    if (path.isEmpty())
    {
        CUiService::Instance().MessageBox(MissingMessage(), CUiService::BUTTONS_OK, CUiService::ICON_WARNING);
        return;
    }
    CUiService::Instance().OpenWithSystem(path);
}

QString CHelpFile::MissingMessage()
{
    return FileName() + QStringLiteral(" file not exist, please reinstall software ");
}
