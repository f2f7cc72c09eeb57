#pragma once

#include <QString>

// The user's preferences: an INI file, $QUORVEL_SETTINGS when set, else quorvel.ini in the
// configuration folder ($XDG_CONFIG_HOME/quorvel/, by default ~/.config/quorvel/). A missing file or
// key gives the default.
class CPreferences
{
public:
    // The preferences file in use.
    static QString FileName();

    // True (the default) when a delete, a move to Deleted Items or a move to a folder is applied only
    // to a duplicate whose whole content equals its kept copy's. Key "content-guard" of group [run].
    static bool ContentGuard();

    // How many days the messages a run deleted are kept in its quarantine, so that the run can be
    // taken back (default 30, at least 1). Key "quarantine-days" of group [run].
    static int QuarantineDays();

    // True (the default) when a duplicate that is deleted or moved away first gives its read,
    // answered and flagged state to the copy kept. Key "merge-flags" of group [run].
    static bool MergeFlags();

    // True (the default) when a run's header rewrites, flag changes and copies are made durable in
    // batches rather than one synced write each. Key "batch-writes" of group [run].
    static bool BatchWrites();

    // Writes the three values above into the preferences file; false when it cannot be written.
    static bool Save(bool contentGuard, int quarantineDays, bool mergeFlags);
};
