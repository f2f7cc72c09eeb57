#pragma once

#include <QDateTime>

// The program's one source of "now": the system clock, or a fixed instant that a test sets, so that
// periods and dates can be tested whatever the machine's speed, time zone or hour.
class CClock
{
public:
    // The current local date and time (the fixed instant while one is set).
    static QDateTime Now();

    // Fixes "now" at the given instant; an invalid value returns to the system clock. Safe from any
    // thread.
    static void SetFixedNow(const QDateTime& now);
};
