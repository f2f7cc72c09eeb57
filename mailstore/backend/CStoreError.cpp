/*
 * Passes the text to std::runtime_error as UTF-8 and keeps the QString for Message().
 */
#include "mailstore/backend/CStoreError.h"

CStoreError::CStoreError(const QString& message, bool changeMayBeMade)
    : std::runtime_error(message.toStdString()), m_message(message), m_changeMayBeMade(changeMayBeMade)
{
}
