#pragma once

#include <atomic>

// The mail-store access and duplicate-detection engine. Only its stop flag exists so far; the
// engine itself is built on top of the mail-store component.
class COstrelOutlookFile
{
public:
    COstrelOutlookFile();
    virtual ~COstrelOutlookFile();

    COstrelOutlookFile(const COstrelOutlookFile&) = delete;
    COstrelOutlookFile& operator=(const COstrelOutlookFile&) = delete;

    // Sets or clears the engine's own stop flag; safe from any thread.
    void SetStopFlag(bool stop) { m_stop.store(stop ? 1 : 0); }

    // True once a stop was requested.
    bool IsStopFlagSet() const { return m_stop.load() != 0; }

protected:
    std::atomic<unsigned char> m_stop{0};
};
