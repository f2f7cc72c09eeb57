#pragma once

#include <QString>

#include <stdexcept>

// The exception every store backend call throws on failure; Message() is a sentence for a log or a
// status cell and names the folder or message concerned, never a password.
class CStoreError : public std::runtime_error
{
public:
    explicit CStoreError(const QString& message, bool changeMayBeMade = false);

    // The failure as text.
    QString Message() const { return m_message; }

    // True when the call was cut off after the change it asks for may have reached the store (a
    // connection lost while the server worked on it): whether it was made is not known.
    bool ChangeMayBeMade() const { return m_changeMayBeMade; }

private:
    QString m_message;
    bool m_changeMayBeMade = false;
};
