#pragma once

#include "mailstore/backend/CMailProfile.h"
#include "mailstore/backend/CStoreBackend.h"

#include <QStringList>

#include <memory>
#include <vector>

// Opens the backends of a profile's stores.
class CStoreFactory
{
public:
    // Opens every store of the profile that can be opened, in profile order. A store whose folder is
    // missing or unreadable, or whose type is not available, is skipped: a sentence naming it is
    // appended to warnings (when given) and logged as a warning. Never throws.
    static std::vector<std::unique_ptr<CStoreBackend>> OpenStores(const CMailProfile& profile,
                                                                  QStringList* warnings = nullptr);

    // Opens one store; throws CStoreError when it cannot be opened.
    static std::unique_ptr<CStoreBackend> OpenStore(const ST_PROFILE_STORE& store);
};
