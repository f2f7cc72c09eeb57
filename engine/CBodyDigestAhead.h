#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CMessageSource;

// Reads the bodies of the messages the comparison is about to read, on a thread of its own and in
// the order it will ask for them, so that their digests are ready when it does. Each message is
// read from the file its listing found, as the item itself would read it; a message the thread
// could not read, or has not come to yet, is left to the caller, who reads it as before. Nothing is
// kept beyond one digest a message, and nothing outlives the object.
class CBodyDigestAhead
{
public:
    // Starts reading source's messages (ids, in source order) ahead; ignoreFormat as the compared
    // digest takes it.
    CBodyDigestAhead(std::shared_ptr<const CMessageSource> source, const QStringList& ids, bool ignoreFormat);
    // Stops the thread, within one message.
    ~CBodyDigestAhead();
    CBodyDigestAhead(const CBodyDigestAhead&) = delete;
    CBodyDigestAhead& operator=(const CBodyDigestAhead&) = delete;

    // The body digest of message id as the thread read it; false when the thread did not read it
    // (not one of its messages, unreadable, or not reached yet: then the thread will not read it).
    // While the thread is reading that very message, reads the ones after it that the thread has not
    // come to, then waits.
    bool Take(const QString& id, QString* digest);

    // How many digests read ahead have been handed over in this process (for tests).
    static qint64 HandedTotal();
    // Tests: Take waits for the thread to come to a message instead of leaving it to the caller, so
    // that every message is read ahead.
    static void SetWaitForThread(bool wait);

private:
    enum EState : int
    {
        STATE_WAITING = 0, // not read yet
        STATE_READING,     // the thread is reading it
        STATE_READ,        // its digest is in m_digests
        STATE_LEFT,        // left to the caller
    };
    void Run();
    // Reads message i, claimed (STATE_READING) by the calling thread, and settles its state.
    void ReadOne(size_t i);

    std::shared_ptr<const CMessageSource> m_source;
    bool m_ignoreFormat;
    QHash<QString, qsizetype> m_positions;
    std::vector<std::atomic<int>> m_states;
    std::vector<std::array<char, 32>> m_digests;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_read;
    std::thread m_thread;
};
