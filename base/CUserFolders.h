#pragma once

#include <QString>

// The program's per-user folders, as the XDG base directories name them (a relative or empty
// variable counts as unset).
class CUserFolders
{
public:
    // $XDG_CONFIG_HOME/quorvel, else ~/.config/quorvel: the profile and the preferences.
    static QString ConfigFolder();

    // $XDG_STATE_HOME/quorvel, else ~/.local/state/quorvel: the store locks.
    static QString StateFolder();

    // $XDG_CACHE_HOME/quorvel, else ~/.cache/quorvel: the fingerprint cache.
    static QString CacheFolder();
};
