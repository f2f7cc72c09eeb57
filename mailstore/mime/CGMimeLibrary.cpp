#include "mailstore/mime/CGMimeLibrary.h"

#include <gmime/gmime.h>

#include <mutex>

void CGMimeLibrary::Init()
{
    // g_mime_init itself is not safe against a concurrent first call.
    static std::once_flag s_once;
    std::call_once(s_once, [] { g_mime_init(); });
}
