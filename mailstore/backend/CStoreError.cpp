#include "mailstore/backend/CStoreError.h"

CStoreError::CStoreError(const QString& message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}
