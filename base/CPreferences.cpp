#include "base/CPreferences.h"

#include <QDir>
#include <QSettings>

QString CPreferences::FileName()
{
    const QString explicitFile = qEnvironmentVariable("QUORVEL_SETTINGS");
    if (!explicitFile.isEmpty())
        return explicitFile;
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty())
        configHome = QDir::homePath() + QStringLiteral("/.config");
    return configHome + QStringLiteral("/quorvel/quorvel.ini");
}

bool CPreferences::ContentGuard()
{
    const QSettings settings(FileName(), QSettings::IniFormat);
    return settings.value(QStringLiteral("run/content-guard"), true).toBool();
}
