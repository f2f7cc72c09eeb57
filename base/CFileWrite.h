#pragma once

#include <QByteArray>
#include <QString>

// The writes of whole files that must never leave half a file behind, and the test of where nothing
// may be written at all.
class CFileWrite
{
public:
    // How writing a new file ended.
    enum ENewFile
    {
        NEW_FILE_WRITTEN,
        NEW_FILE_EXISTS, // something (a file, a folder, a link, even a dangling one) holds the name
        NEW_FILE_FAILED,
    };

    // Replaces or creates path with bytes through a temporary file renamed into place (QSaveFile), so
    // that a failed write never leaves a truncated file; false when not written.
    static bool WriteAtomically(const QString& path, const QByteArray& bytes);

    // Creates path exclusively (never through a link) and writes bytes into it, durable before it
    // returns; on failure the file it created is removed again. error, when given, receives the errno
    // of a failure.
    static ENewFile WriteExclusive(const QString& path, const QByteArray& bytes, int* error = nullptr);

    // Writes bytes as a new file at path and never replaces whatever holds that name: a temporary file
    // of the same folder is made durable first and then renamed without replacing, so a crash leaves
    // either the whole file or none.
    static ENewFile WriteNewFile(const QString& path, const QByteArray& bytes);

    // Makes the entries of folder durable (a rename or a create in it); failures are ignored.
    static void SyncFolder(const QString& folder);

    // True when folder lies on a read-only or optical file system, where nothing may be saved.
    static bool IsReadOnlyMedium(const QString& folder);
};
