/*
 * Reads and writes the run settings in one INI file. Each call opens its own QSettings on
 * FileName(), so no state is shared between the methods, and a changed QUORVEL_SETTINGS takes
 * effect at the next call.
 */
#include "base/CPreferences.h"

#include "base/CUserFolders.h"

#include <QDir>
#include <QSettings>

#include <algorithm>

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
    // Text that is not a whole number, or a number below 1, gives 30 rather than the nearest
    // allowed value; Save instead raises 0 to 1.
    return ok && days >= 1 ? days : 30;
}

bool CPreferences::Save(bool contentGuard, int quarantineDays, bool mergeFlags)
{
    QSettings settings(FileName(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("run/content-guard"), contentGuard);
    settings.setValue(QStringLiteral("run/quarantine-days"), std::max(1, quarantineDays));
    settings.setValue(QStringLiteral("run/merge-flags"), mergeFlags);
    // setValue changes only memory; sync writes the file, so status can tell of a write error only
    // after it.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool CPreferences::MergeFlags()
{
    const QSettings settings(FileName(), QSettings::IniFormat);
    return settings.value(QStringLiteral("run/merge-flags"), true).toBool();
}

bool CPreferences::BatchWrites()
{
    const QSettings settings(FileName(), QSettings::IniFormat);
    return settings.value(QStringLiteral("run/batch-writes"), true).toBool();
}
