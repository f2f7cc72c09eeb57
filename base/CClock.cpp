/*
 * Serves the time from one shared atomic: a fixed instant or a sentinel.
 */
#include "base/CClock.h"

#include <atomic>
#include <limits>

namespace
{
constexpr qint64 kSystemClock = std::numeric_limits<qint64>::min();
std::atomic<qint64> s_fixedMs{kSystemClock};
} // namespace

QDateTime CClock::Now()
{
    // Loaded once, so a concurrent SetFixedNow() cannot split test and use.
    const qint64 fixed = s_fixedMs.load();
    return fixed == kSystemClock ? QDateTime::currentDateTime() : QDateTime::fromMSecsSinceEpoch(fixed);
}

void CClock::SetFixedNow(const QDateTime& now)
{
    s_fixedMs.store(now.isValid() ? now.toMSecsSinceEpoch() : kSystemClock);
}
