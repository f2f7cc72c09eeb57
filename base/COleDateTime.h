#pragma once

#include <QDateTime>
#include <QString>

// A date and time as the mail-store calls carry it: days since 1899-12-30 as a double, in local
// time, with the time of day as the fraction (for days before that origin the fraction still counts
// forward from midnight), and a status that says whether the value is a date at all.
class COleDateTime
{
public:
    enum EStatus
    {
        STATUS_VALID,
        STATUS_INVALID,
    };

    COleDateTime() = default;
    explicit COleDateTime(double date) : m_dt(date), m_status(STATUS_VALID) {}

    // The local date and time now.
    static COleDateTime GetCurrentTime();

    // The value of a local date and time; invalid when the argument is invalid.
    static COleDateTime FromDateTime(const QDateTime& dateTime);

    // The value of a calendar date at midnight.
    static COleDateTime FromDate(const QDate& date);

    // Reads a date as text ("2024-03-01", "2024-03-01 10:20:30", ISO 8601); invalid when it cannot.
    static COleDateTime Parse(const QString& text);

    // An invalid value.
    static COleDateTime Invalid() { return COleDateTime(); }

    bool IsValid() const { return m_status == STATUS_VALID; }
    EStatus GetStatus() const { return m_status; }
    double GetDate() const { return m_dt; }

    // The local date and time, or an invalid QDateTime.
    QDateTime ToDateTime() const;

    // The date formatted "%Y-%m-%d"; empty when invalid.
    QString FormatDate() const;

    // Equal status and, for valid values, the same value.
    bool operator==(const COleDateTime& other) const;
    bool operator!=(const COleDateTime& other) const { return !(*this == other); }

    // Orderings are false whenever either side is invalid.
    bool operator<(const COleDateTime& other) const;
    bool operator<=(const COleDateTime& other) const;
    bool operator>(const COleDateTime& other) const { return other < *this; }
    bool operator>=(const COleDateTime& other) const { return other <= *this; }

    // The value moved by a number of days (fractions allowed) along the time line; invalid stays invalid.
    COleDateTime AddDays(double days) const;

    // The span this - other in days, as a signed double on the linear time line.
    double DaysSince(const COleDateTime& other) const;

private:
    // The value as a point on a linear day axis (fraction always forward from the origin).
    double Linear() const;

    double m_dt = 0.0;
    EStatus m_status = STATUS_INVALID;
};
