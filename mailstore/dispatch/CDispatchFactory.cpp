/*
 * Maps a ProgID to a newly built session or utilities object, so two calls with the same ProgID
 * share no object. An unmatched text, the empty one included, throws instead of returning an empty
 * pointer.
 */
#include "mailstore/dispatch/CDispatchFactory.h"

#include "mailstore/component/CMapiUtils.h"
#include "mailstore/component/CRdoSession.h"
#include "mailstore/dispatch/DispIds.h"
#include "mailstore/dispatch/DispatchError.h"

DispatchPtr CDispatchFactory::CreateObject(const QString& progId)
{
    // ProgIDs are matched without regard to case, as the system's class registry does.
    if (progId.compare(QLatin1String(PROGID_SESSION), Qt::CaseInsensitive) == 0)
        return std::make_shared<CRdoSession>();
    if (progId.compare(QLatin1String(PROGID_UTILS), Qt::CaseInsensitive) == 0)
        return std::make_shared<CMapiUtils>();
    throw DispatchError(
        QStringLiteral("Invalid class string: no object is registered as \"%1\"").arg(progId));
}
