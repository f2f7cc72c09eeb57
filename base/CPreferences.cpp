#include "base/CPreferences.h"

#include "base/CUserFolders.h"

#include <QDir>
#include <QSettings>

QString CPreferences::FileName()
{
    const QString explicitFile = qEnvironmentVariable("QUORVEL_SETTINGS");
    if (!explicitFile.isEmpty())
        return explicitFile;
    return CUserFolders::ConfigFolder() + QStringLiteral("/quorvel.ini");
}

bool CPreferences::ContentGuard()
{
    const QSettings settings(FileName(), QSettings::IniFormat);
    return settings.value(QStringLiteral("run/content-guard"), true).toBool();
}

int CPreferences::QuarantineDays()
{
    const QSettings settings(FileName(), QSettings::IniFormat);
    bool ok = false;
    const int days = settings.value(QStringLiteral("run/quarantine-days"), 30).toInt(&ok);
    return ok && days >= 1 ? days : 30;
}

bool CPreferences::MergeFlags()
{
    const QSettings settings(FileName(), QSettings::IniFormat);
    return settings.value(QStringLiteral("run/merge-flags"), true).toBool();
}
