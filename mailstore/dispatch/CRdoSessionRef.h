#pragma once

#include "mailstore/dispatch/CDispatchDriver.h"
#include "mailstore/dispatch/CRdoStoreRef.h"
#include "mailstore/dispatch/CRdoStoresRef.h"

// The session object: logging on to the profile's stores and reaching them.
class CRdoSessionRef : public CDispatchDriver
{
public:
    using CDispatchDriver::CDispatchDriver;

    // Opens the profile's stores; an empty profile name means the default profile.
    void Logon(const QString& profileName, int password, int showDialog, int newSession, int parentWindow,
               int noMailbox) const;

    // Sets the window that owns any dialog of the session.
    void SetParentWindow(int window) const;

    // Records every change made through the session's stores in the journal of the run in progress
    // with that id (before each change, made durable); DispatchError when no such run is in progress.
    void SetRunJournal(const QString& runId) const;

    // The stores of the profile, in profile order.
    CRdoStoresRef GetStores() const;

    // The store with that id, or an empty handle.
    CRdoStoreRef GetStoreFromId(const QString& storeId, int flags) const;

    // True while logged on.
    bool IsLoggedOn() const;

    // Closes every store; objects reached through the session are gone afterwards.
    void Logoff() const;
};
