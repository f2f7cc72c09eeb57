#pragma once

#include <QString>

// Case mapping for every duplicate decision and task-name comparison: only the letters A to Z
// change, whatever the user's locale, so that results never depend on where the program runs.

// Returns the text with a-z mapped to A-Z and every other code unit unchanged.
QString AsciiUpper(const QString& text);

// Returns the text with A-Z mapped to a-z and every other code unit unchanged.
QString AsciiLower(const QString& text);
