/*
 * Wraps the QUORVEL_VERSION macro, which must be a string literal.
 */
#include "base/CBuildInfo.h"

QString CBuildInfo::Version()
{
    return QStringLiteral(QUORVEL_VERSION);
}
