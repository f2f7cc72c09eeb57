#pragma once

// The one place GMime is initialised, shared by everything in this folder that calls into it.
class CGMimeLibrary
{
public:
    // Initialises GMime once for the process; safe to call from any thread, any number of times.
    static void Init();
};
