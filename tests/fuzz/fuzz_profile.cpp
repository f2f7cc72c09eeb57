// Profile files as a user writes them: any text is read or refused with a file-and-line message, and
// a profile that is read holds only stores the session can open as they say.

#include "FuzzSupport.h"

#include "mailstore/backend/CMailProfile.h"
#include "mailstore/backend/CStoreError.h"

#include <QDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)FuzzSupport::PrivateFolder();
    const QString fileName = QStringLiteral("profile.ini");
    CMailProfile profile;
    try
    {
        profile = CMailProfile::Parse(FuzzSupport::Bytes(data, size), fileName);
    }
    catch (const CStoreError& error)
    {
        FUZZ_CHECK(error.Message().startsWith(fileName + QLatin1Char(':')));
        return 0;
    }
    for (const ST_PROFILE_STORE& store : profile.Stores())
    {
        FUZZ_CHECK(!store.Name.isEmpty());
        if (store.Type == QLatin1String("maildir"))
        {
            FUZZ_CHECK(QDir::isAbsolutePath(store.Path));
            FUZZ_CHECK(store.Host.isEmpty() && store.Port == 0 && store.PasswordCommand.isEmpty());
        }
        else
        {
            FUZZ_CHECK(store.Type == QLatin1String("imap"));
            FUZZ_CHECK(!store.Host.isEmpty() && store.Path.isEmpty());
            FUZZ_CHECK(store.Port >= 1 && store.Port <= 65535);
            FUZZ_CHECK(store.Security == QLatin1String("tls") ||
                       store.Security == QLatin1String("starttls") ||
                       store.Security == QLatin1String("none"));
            // Plaintext only to this machine.
            if (store.Security == QLatin1String("none"))
                FUZZ_CHECK(store.Host == QLatin1String("127.0.0.1") ||
                           store.Host == QLatin1String("localhost") || store.Host == QLatin1String("::1") ||
                           store.Host == QLatin1String("[::1]"));
        }
    }
    return 0;
}
