#pragma once

#include "mailstore/component/CComponentObject.h"
#include "mailstore/component/CStoreContext.h"

#include <memory>
#include <stop_token>
#include <vector>

class CRunJournal;

// The session ("Redemption.RDOSession"): logs on to the profile's stores and hands them out.
// Members: DISPID_SESSION_LOGON, _PARENT_WINDOW, _STORES, _GET_STORE, _LOGGED_ON, _LOGOFF.
class CRdoSession : public CComponentObject
{
public:
    CRdoSession() = default;
    ~CRdoSession() override;

    // Hands the run's stop to every store of the session, now and after a later logon, so that a
    // stop ends a wait on a server at once. A C++ call of the engine: a token is no late-bound value.
    void SetStopToken(std::stop_token stop);

protected:
    Variant Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args) override;
    QString ObjectName() const override { return QStringLiteral("session"); }

private:
    void Logon(const QString& profileName);
    void Logoff();
    const std::vector<std::shared_ptr<CStoreContext>>& Stores(DispId dispid) const;

    void SetRunJournal(const QString& runId);

    bool m_loggedOn = false;
    std::shared_ptr<CRunJournal> m_journal;
    std::stop_token m_stop;
    int m_parentWindow = 0;
    std::vector<std::shared_ptr<CStoreContext>> m_stores;
};
