#pragma once

#include "mailstore/backend/CMailProfile.h"

#include <QList>
#include <QString>

// Writes the mail-store profile file in the form the profile reader reads, replacing the file in one
// step so that a reader never sees half a profile.
class CMailProfileWriter
{
public:
    // The profile file in effect: $QUORVEL_PROFILE, else $XDG_CONFIG_HOME/quorvel/profile.ini (with
    // ~/.config when unset).
    static QString ProfilePath();

    // The reason a store cannot be written so that it reads back the same, or an empty text.
    static QString CheckStore(const ST_PROFILE_STORE& store);

    // The file text of the stores, in their order; groups without a name are named store1, store2, ...
    static QByteArray BuildText(const QList<ST_PROFILE_STORE>& stores);

    // Writes the stores to fileName atomically, making its folder when missing. On failure returns
    // false and sets error to a message for the user; the old file is then unchanged.
    static bool Write(const QString& fileName, const QList<ST_PROFILE_STORE>& stores, QString* error);
};
