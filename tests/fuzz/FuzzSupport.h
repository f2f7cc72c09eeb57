#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What the fuzz targets share. A target writes only below the private folder of its process, which
// HOME and every per-user folder of the program point into.

// Stops the run with a crash that libFuzzer keeps, when a property of the code under test fails.
#define FUZZ_CHECK(condition)                                                                                \
    do                                                                                                       \
    {                                                                                                        \
        if (!(condition))                                                                                    \
        {                                                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);               \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

namespace FuzzSupport
{
// The private folder of this process, made on first use and removed at exit; from then on HOME,
// TMPDIR and the XDG folders are inside it.
inline const QString& PrivateFolder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/quorvel-fuzz-XXXXXX"));
    static const QString path = []()
    {
        if (!dir.isValid())
        {
            std::fprintf(stderr, "cannot make a private folder: %s\n", qPrintable(dir.errorString()));
            std::abort();
        }
        const QString root = dir.path();
        for (const char* name : {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        {
            const QString sub = root + QLatin1Char('/') + QString::fromLatin1(name).toLower();
            QDir().mkpath(sub);
            qputenv(name, QFile::encodeName(sub));
        }
        return root;
    }();
    return path;
}

inline QByteArray Bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Writes a new file: one emptied and written again would be flushed to disk on close.
inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile::remove(path);
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
}

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace FuzzSupport
