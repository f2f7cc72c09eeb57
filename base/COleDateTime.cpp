/*
 * Converts between Qt dates and a double of days since 1899-12-30, in local time. The stored form
 * is not monotonic before that origin, so comparing, adding and subtracting first go through
 * Linear, and FromLinear turns a result back into the stored form. Parse and GetCurrentTime both
 * end in FromDateTime or FromDate, which give an invalid value for an invalid date.
 */
#include "base/COleDateTime.h"

#include "base/CClock.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace
{
const qint64 kOriginJulianDay = QDate(1899, 12, 30).toJulianDay();
const double kMsPerDay = 86400000.0;

// Turns a point on the linear axis into the stored form: -0.75 has floor -1 and fraction 0.25,
// which gives -1 - 0.25 = -1.25.
double FromLinear(double linear)
{
    const double day = std::floor(linear);
    const double fraction = linear - day;
    if (day >= 0)
        return day + fraction;
    // Before the origin the whole part counts back and the fraction still counts forward from
    // midnight, so 1899-12-29 06:00 is -1.25.
    return day - fraction;
}
} // namespace

COleDateTime COleDateTime::GetCurrentTime()
{
    return FromDateTime(CClock::Now());
}

COleDateTime COleDateTime::FromDateTime(const QDateTime& dateTime)
{
    if (!dateTime.isValid())
        return Invalid();
    QDate date;
    qint64 msOfDay = 0;
    if (dateTime.timeSpec() == Qt::LocalTime)
    {
        date = dateTime.date();
        msOfDay = dateTime.time().msecsSinceStartOfDay();
    }
    else
    {
        // The C library converts to local time without reloading the zone on every call, which Qt's
        // own conversion does; this runs once per item of a folder.
        const qint64 ms = dateTime.toMSecsSinceEpoch();
        // Rounds down, so that the milliseconds left over are never negative: -1500 gives -2
        // seconds and 500 ms, where plain division would give -1 and -500.
        const qint64 seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        const time_t t = time_t(seconds);
        struct tm local = {};
        if (!localtime_r(&t, &local))
            return FromDateTime(dateTime.toLocalTime());
        date = QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        // A leap second (tm_sec 60) is held at 59, which keeps the time inside its day.
        msOfDay = qint64(local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59)) * 1000 +
                  (ms - seconds * 1000);
    }
    if (!date.isValid())
        return Invalid();
    const double days = double(date.toJulianDay() - kOriginJulianDay);
    const double fraction = double(msOfDay) / kMsPerDay;
    return COleDateTime(FromLinear(days + fraction));
}

COleDateTime COleDateTime::FromDate(const QDate& date)
{
    if (!date.isValid())
        return Invalid();
    return COleDateTime(double(date.toJulianDay() - kOriginJulianDay));
}

COleDateTime COleDateTime::Parse(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return Invalid();
    static const char* const kDateTimeForms[] = {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-M-d H:m:s",
                                                 "yyyy-M-d H:m"};
    for (const char* form : kDateTimeForms)
    {
        const QDateTime dt = QDateTime::fromString(trimmed, QString::fromLatin1(form));
        if (dt.isValid())
            return FromDateTime(dt);
    }
    static const char* const kDateForms[] = {"yyyy-MM-dd", "yyyy-M-d", "yyyy/M/d"};
    for (const char* form : kDateForms)
    {
        const QDate d = QDate::fromString(trimmed, QString::fromLatin1(form));
        if (d.isValid())
            return FromDate(d);
    }
    // Texts with a T or a zone get this far; FromDateTime brings a zoned time to local time.
    const QDateTime iso = QDateTime::fromString(trimmed, Qt::ISODate);
    if (iso.isValid())
        return FromDateTime(iso);
    return Invalid();
}

double COleDateTime::Linear() const
{
    // The inverse of FromLinear: -1.25 splits into -1 and 0.25, which gives -0.75.
    const double day = std::trunc(m_dt);
    const double fraction = std::fabs(m_dt - day);
    return day + fraction;
}

QDateTime COleDateTime::ToDateTime() const
{
    // An infinity or NaN must stop here, since converting it to an integer below would be
    // undefined.
    if (!IsValid() || !std::isfinite(m_dt))
        return {};
    const double linear = Linear();
    const double day = std::floor(linear);
    qint64 ms = qint64(std::llround((linear - day) * kMsPerDay));
    qint64 julian = kOriginJulianDay + qint64(day);
    // Rounding can reach 86400000 ms, which no QTime holds; it becomes midnight of the next day.
    if (ms >= qint64(kMsPerDay))
    {
        ms -= qint64(kMsPerDay);
        ++julian;
    }
    const QDate date = QDate::fromJulianDay(julian);
    if (!date.isValid())
        return {};
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms)));
}

QString COleDateTime::FormatDate() const
{
    const QDateTime dt = ToDateTime();
    if (!dt.isValid())
        return {};
    return dt.date().toString(QStringLiteral("yyyy-MM-dd"));
}

bool COleDateTime::operator==(const COleDateTime& other) const
{
    if (m_status != other.m_status)
        return false;
    return m_status != STATUS_VALID || m_dt == other.m_dt;
}

bool COleDateTime::operator<(const COleDateTime& other) const
{
    // Stored values would sort backwards within a day before the origin: 06:00 and 18:00 on
    // 1899-12-29 are -1.25 and -1.75, but -0.75 and -0.25 on the linear axis.
    return IsValid() && other.IsValid() && Linear() < other.Linear();
}

bool COleDateTime::operator<=(const COleDateTime& other) const
{
    return IsValid() && other.IsValid() && Linear() <= other.Linear();
}

COleDateTime COleDateTime::AddDays(double days) const
{
    if (!IsValid())
        return Invalid();
    return COleDateTime(FromLinear(Linear() + days));
}

double COleDateTime::DaysSince(const COleDateTime& other) const
{
    // Neither status is checked; a value from Invalid() counts as the origin, its m_dt being 0.
    return Linear() - other.Linear();
}
