#pragma once

#include <QLoggingCategory>

// The program's logging categories. Their messages are hidden unless asked for: QT_LOGGING_RULES
// (for example "quorvel.*=true") or quorvel-cli --verbose.
Q_DECLARE_LOGGING_CATEGORY(lcStore)  // "quorvel.store": the mail-store component and its backends
Q_DECLARE_LOGGING_CATEGORY(lcEngine) // "quorvel.engine": the search and the actions
Q_DECLARE_LOGGING_CATEGORY(lcRun)    // "quorvel.run": the run driver

// Turns every category of the program on (quorvel-cli --verbose).
void EnableVerboseLogging();
