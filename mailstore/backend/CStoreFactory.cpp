/*
 * Turns the store entries of a profile into backends, choosing the class by the entry's type text.
 * OpenStores calls OpenStore for each entry and turns a CStoreError into a warning, so one store
 * that fails does not cost the caller the others. A direct caller of OpenStore gets the exception
 * itself.
 */
#include "mailstore/backend/CStoreFactory.h"

#include "mailstore/imap/CImapStore.h"
#include "mailstore/maildir/CMaildirStore.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcStores, "quorvel.mailstore")

std::unique_ptr<CStoreBackend> CStoreFactory::OpenStore(const ST_PROFILE_STORE& store)
{
    if (store.Type == QLatin1String("maildir"))
    {
        // Any layout text other than the two below, an empty one included, leaves the choice to
        // Detect rather than failing.
        CMaildirStore::ELayout layout = CMaildirStore::ELayout::Detect;
        if (store.Layout == QLatin1String("maildir++"))
            layout = CMaildirStore::ELayout::MaildirPlusPlus;
        else if (store.Layout == QLatin1String("nested"))
            layout = CMaildirStore::ELayout::Nested;
        return std::make_unique<CMaildirStore>(store.Name, store.Path, layout);
    }
    if (store.Type == QLatin1String("imap"))
    {
        // Nothing is sent yet: the connection, and the password, wait for the first use.
        ST_IMAP_ACCOUNT account;
        account.StoreName = store.Name;
        account.Host = store.Host;
        account.Port = store.Port;
        account.Security = store.Security;
        account.User = store.User;
        account.PasswordCommand = store.PasswordCommand;
        account.CaFile = store.CaFile;
        return std::make_unique<CImapStore>(store.Name, account);
    }
    // The type is compared with regard to letter case, so "IMAP" ends here as well.
    throw CStoreError(
        QStringLiteral("store \"%1\": stores of type %2 cannot be opened yet").arg(store.Name, store.Type));
}

std::vector<std::unique_ptr<CStoreBackend>> CStoreFactory::OpenStores(const CMailProfile& profile,
                                                                      QStringList* warnings)
{
    std::vector<std::unique_ptr<CStoreBackend>> stores;
    for (const ST_PROFILE_STORE& store : profile.Stores())
    {
        try
        {
            stores.push_back(OpenStore(store));
        }
        catch (const CStoreError& error)
        {
            const QString text = error.Message() + QStringLiteral("; the store is skipped");
            qCWarning(lcStores).noquote() << text;
            if (warnings)
                warnings->append(text);
        }
    }
    // Skipped stores leave no gap: with the second of three skipped, index 1 here is the profile's
    // third store. The list is empty when none could be opened.
    return stores;
}
