/*
 * Holds the pointer to the installed user-interface service and the headless fallback behind it.
 * The pointer is atomic, so Instance can be called from a worker thread while another installs a
 * service; the installer must keep its object alive while it may be in use.
 */
#include "base/CUiService.h"

#include <atomic>
#include <cstdio>

namespace
{
CHeadlessUiService g_headless;
std::atomic<CUiService*> g_service{nullptr};
} // namespace

CUiService::~CUiService() = default;

std::optional<QString> CUiService::AskPassword(const QString& prompt)
{
    Q_UNUSED(prompt);
    return std::nullopt;
}

CUiService& CUiService::Instance()
{
    CUiService* service = g_service.load();
    return service ? *service : g_headless;
}

void CUiService::SetInstance(CUiService* service)
{
    g_service.store(service);
}

CUiService::EAnswer CHeadlessUiService::MessageBox(const QString& text, EButtons buttons, EIcon)
{
    // Standard error keeps the message out of whatever the program prints to standard output.
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    switch (buttons)
    {
    case BUTTONS_YES_NO:
        return ANSWER_NO;
    case BUTTONS_OK_CANCEL:
        return ANSWER_CANCEL;
    case BUTTONS_OK:
        break;
    }
    return ANSWER_OK;
}

QString CHeadlessUiService::ChooseFolder(const QString&)
{
    return {};
}

QString CHeadlessUiService::ChooseOpenFile(const QString&, const QString&)
{
    return {};
}

bool CHeadlessUiService::OpenWithSystem(const QString&)
{
    return false;
}
