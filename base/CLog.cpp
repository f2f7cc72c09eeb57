/*
 * Defines the logging categories, which pass only critical messages until EnableVerboseLogging's
 * filter rule turns on every level.
 */
#include "base/CLog.h"

Q_LOGGING_CATEGORY(lcStore, "quorvel.store", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcEngine, "quorvel.engine", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcRun, "quorvel.run", QtCriticalMsg)

void EnableVerboseLogging()
{
    QLoggingCategory::setFilterRules(QStringLiteral("quorvel.*=true"));
    qSetMessagePattern(QStringLiteral("%{category}: %{message}"));
}
