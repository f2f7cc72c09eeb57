/*
 * Converts the text to UTF-8 at construction, so what() only returns a stored pointer.
 */
#include "mailstore/dispatch/DispatchError.h"

DispatchError::DispatchError(const QString& text) : m_text(text), m_utf8(text.toUtf8()) {}
