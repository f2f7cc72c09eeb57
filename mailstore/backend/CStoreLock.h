#pragma once

#include <QString>

// A claim on one store for changes, shared by every process of the user: an exclusive flock on a lock
// file under $XDG_STATE_HOME/quorvel/locks/ (~/.local/state when unset) named after the store id,
// and for a store on disk an exclusive flock on its folder as well, so that runs with other state
// folders (another session's environment, another user) are kept out too. The store itself is never
// written. Held until the object is destroyed.
class CStoreLock
{
public:
    CStoreLock() = default;
    ~CStoreLock();
    CStoreLock(const CStoreLock&) = delete;
    CStoreLock& operator=(const CStoreLock&) = delete;

    // Takes the lock without waiting; true when this object holds it (also when it already did).
    // False with the reason when another holder has it or the lock file cannot be made. storeFolder,
    // when given, is the store's folder on disk, locked too.
    bool Acquire(const QString& storeId, const QString& storeName, QString* reason,
                 const QString& storeFolder = QString());

    // True while this object holds the lock.
    bool IsHeld() const { return m_fd >= 0; }

    // The folder that holds the lock files.
    static QString LockFolder();

private:
    int m_fd = -1;
    int m_folderFd = -1;
};
