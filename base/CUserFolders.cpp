/*
 * Builds the per-user folder paths from the XDG variables, without creating the folders.
 */
#include "base/CUserFolders.h"

#include <QDir>

namespace
{
QString BaseFolder(const char* variable, const QString& fallbackBelowHome)
{
    QString folder = qEnvironmentVariable(variable);
    // A relative value would depend on the working directory, so XDG_CACHE_HOME=cache gives
    // ~/.cache/quorvel, as an unset one does.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        folder = QDir::homePath() + fallbackBelowHome;
    return folder + QStringLiteral("/quorvel");
}
} // namespace

QString CUserFolders::ConfigFolder()
{
    return BaseFolder("XDG_CONFIG_HOME", QStringLiteral("/.config"));
}

QString CUserFolders::StateFolder()
{
    return BaseFolder("XDG_STATE_HOME", QStringLiteral("/.local/state"));
}

QString CUserFolders::CacheFolder()
{
    return BaseFolder("XDG_CACHE_HOME", QStringLiteral("/.cache"));
}
