#pragma once

#include <QString>

// Facts about this build of the program.
class CBuildInfo
{
public:
    // The program's version, as the project names it ("0.1.0").
    static QString Version();
};
