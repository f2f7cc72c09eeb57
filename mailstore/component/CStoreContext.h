#pragma once

#include "mailstore/backend/CStoreBackend.h"

#include <QString>

#include <memory>

class CRunJournal;

// One open store as the component's objects share it. The session closes it at log-off; every
// object reached through it is gone from then on.
class CStoreContext
{
public:
    explicit CStoreContext(std::unique_ptr<CStoreBackend> backend);

    // The store's backend; DispatchError once the store is closed.
    CStoreBackend& Backend();

    // True until Close.
    bool IsOpen() const { return m_backend != nullptr; }

    // From now on every change through this store is journalled in journal (once; later calls keep
    // the first journal).
    void SetJournal(const std::shared_ptr<CRunJournal>& journal);

    // Makes the store's waiting changes and returns those that failed since the last call.
    QList<ST_BATCH_FAILURE> Settle();

    // Releases the backend.
    void Close() { m_backend.reset(); }

    // The display name and id, kept for messages after Close.
    const QString& DisplayName() const { return m_displayName; }
    const QString& StoreId() const { return m_storeId; }

private:
    std::unique_ptr<CStoreBackend> m_backend;
    QString m_displayName;
    QString m_storeId;
    bool m_journalled = false;
    QList<ST_BATCH_FAILURE> m_unsaved; // waiting changes that failed, until Settle hands them on
};
