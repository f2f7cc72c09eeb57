#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The one exception of the mail-store component: every failed late-bound call raises it, with a
// text that says what failed.
class DispatchError : public std::exception
{
public:
    explicit DispatchError(const QString& text);

    // The failure as text.
    const QString& Text() const { return m_text; }

    // The failure as UTF-8.
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_text;
    QByteArray m_utf8;
};
