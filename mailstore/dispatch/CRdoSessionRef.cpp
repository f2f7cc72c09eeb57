/*
 * Drives the session object: Logon opens the stores, the getters hand out handles to them, and
 * Logoff closes them. SetRunJournal belongs before the first change that has to be journalled.
 */
#include "mailstore/dispatch/CRdoSessionRef.h"

#include "mailstore/dispatch/DispIds.h"

void CRdoSessionRef::Logon(const QString& profileName, int password, int showDialog, int newSession,
                           int parentWindow, int noMailbox) const
{
    // The arguments are matched by position, so their order here is part of the contract with the
    // session object.
    InvokeMethod(DISPID_SESSION_LOGON,
                 {profileName, password, showDialog, newSession, parentWindow, noMailbox});
}

void CRdoSessionRef::SetParentWindow(int window) const
{
    SetProperty(DISPID_SESSION_PARENT_WINDOW, window);
}

void CRdoSessionRef::SetRunJournal(const QString& runId) const
{
    SetProperty(DISPID_SESSION_RUN_JOURNAL, runId);
}

CRdoStoresRef CRdoSessionRef::GetStores() const
{
    return CRdoStoresRef(GetProperty(DISPID_SESSION_STORES).ToDispatch());
}

CRdoStoreRef CRdoSessionRef::GetStoreFromId(const QString& storeId, int flags) const
{
    return CRdoStoreRef(InvokeMethod(DISPID_SESSION_GET_STORE, {storeId, flags}).ToDispatch());
}

bool CRdoSessionRef::IsLoggedOn() const
{
    return GetProperty(DISPID_SESSION_LOGGED_ON).ToBool();
}

// The handle still holds the session object afterwards; ReleaseDispatch is what lets go of it.
void CRdoSessionRef::Logoff() const
{
    InvokeMethod(DISPID_SESSION_LOGOFF);
}
