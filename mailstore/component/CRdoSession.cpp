/*
 * Opens the stores that a mail profile names, wraps each backend in a shared context and hands out
 * objects built on those contexts. The stop token and the run journal are kept in the session and
 * passed to the stores both at logon and when they are set, so they may come before or after it.
 * Members that need stores go through Stores(), which throws until Logon() has succeeded and again
 * after Logoff().
 */
#include "mailstore/component/CRdoSession.h"

#include "mailstore/backend/CMailProfile.h"
#include "mailstore/backend/CStoreFactory.h"
#include "mailstore/component/CRdoStore.h"
#include "mailstore/component/CRdoStores.h"
#include "mailstore/dispatch/DispIds.h"
#include "mailstore/dispatch/DispatchError.h"
#include "mailstore/journal/CRunJournal.h"

CRdoSession::~CRdoSession() = default;

Variant CRdoSession::Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args)
{
    switch (dispid)
    {
    case DISPID_SESSION_LOGON:
        RequireRead(dispid, kind);
        // The other arguments (password, dialog, new session, window, no mailbox) change nothing:
        // the profile file names every store and no dialog is ever shown.
        Logon(OptionalArg(args, 0).ToText());
        return Variant();
    case DISPID_SESSION_PARENT_WINDOW:
        if (kind == EInvokeKind::PropertyPut)
        {
            m_parentWindow = RequirePut(dispid, kind, args).ToI4();
            return Variant();
        }
        return m_parentWindow;
    case DISPID_SESSION_RUN_JOURNAL:
        // Does not go through Stores(), so a journal can be set before logon.
        SetRunJournal(RequirePut(dispid, kind, args).ToText());
        return Variant();
    case DISPID_SESSION_STORES:
        RequireRead(dispid, kind);
        return std::make_shared<CRdoStores>(Stores(dispid));
    case DISPID_SESSION_GET_STORE:
    {
        RequireRead(dispid, kind);
        const QString storeId = Arg(dispid, args, 0).ToText();
        // An id that matches no store gives Null, not an error; only a session that is not logged
        // on throws.
        for (const std::shared_ptr<CStoreContext>& store : Stores(dispid))
        {
            if (store->StoreId() == storeId)
                return std::make_shared<CRdoStore>(store);
        }
        return Variant::Null();
    }
    case DISPID_SESSION_LOGGED_ON:
        RequireRead(dispid, kind);
        return m_loggedOn;
    case DISPID_SESSION_LOGOFF:
        RequireRead(dispid, kind);
        Logoff();
        return Variant();
    default:
        ThrowUnknownMember(dispid);
    }
}

void CRdoSession::Logon(const QString& profileName)
{
    // A second logon does nothing, even with another profile name; changing the profile takes a
    // logoff first.
    if (m_loggedOn)
        return;
    // An empty name is the profile in effect; any other name is the path of a profile file.
    const CMailProfile profile =
        profileName.isEmpty() ? CMailProfile::Load() : CMailProfile::LoadFile(profileName);
    for (std::unique_ptr<CStoreBackend>& backend : CStoreFactory::OpenStores(profile))
    {
        // The token is set while the loop still owns the backend: the next line moves it into its
        // context and leaves this pointer null.
        backend->SetStopToken(m_stop);
        m_stores.push_back(std::make_shared<CStoreContext>(std::move(backend)));
        m_stores.back()->SetJournal(m_journal);
    }
    m_loggedOn = true;
}

void CRdoSession::SetStopToken(std::stop_token stop)
{
    m_stop = std::move(stop);
    for (const std::shared_ptr<CStoreContext>& store : m_stores)
    {
        // A closed context is passed over, as only an open one is asked for its backend.
        if (store->IsOpen())
            store->Backend().SetStopToken(m_stop);
    }
}

void CRdoSession::SetRunJournal(const QString& runId)
{
    // Looked up before anything is changed, so an unknown run id throws and leaves the earlier
    // journal in place.
    std::shared_ptr<CRunJournal> journal = CRunJournal::Running(runId);
    if (!journal)
        throw DispatchError(QStringLiteral("No run \"%1\" is in progress to journal its changes").arg(runId));
    m_journal = std::move(journal);
    for (const std::shared_ptr<CStoreContext>& store : m_stores)
        store->SetJournal(m_journal);
}

void CRdoSession::Logoff()
{
    // Objects handed out keep their context alive; closing it makes each of them answer "gone".
    for (const std::shared_ptr<CStoreContext>& store : m_stores)
        store->Close();
    m_stores.clear();
    // The stop token and the journal are kept, so a later logon passes them to its new stores.
    m_loggedOn = false;
}

// Returns the session's own list by reference, which Logoff() empties. The member number serves
// only the error text, where it is shown in hexadecimal.
const std::vector<std::shared_ptr<CStoreContext>>& CRdoSession::Stores(DispId dispid) const
{
    if (!m_loggedOn)
        throw DispatchError(QStringLiteral("The session is not logged on (member 0x%1)").arg(dispid, 0, 16));
    return m_stores;
}
