#pragma once

#include <QString>

#include <stdexcept>

// The exception every store backend call throws on failure; Message() is a sentence for a log or a
// status cell and names the folder or message concerned, never a password.
class CStoreError : public std::runtime_error
{
public:
    explicit CStoreError(const QString& message);

    // The failure as text.
    QString Message() const { return m_message; }

private:
    QString m_message;
};
