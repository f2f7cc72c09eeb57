#pragma once

class QApplication;
class QPalette;

// The program's look: the Fusion style with one flat light palette, the application name that
// captions every message box, and the program's icon.
class CAppStyle
{
public:
    // Gives the application its name, style, palette and icon.
    static void Apply(QApplication& app);

    // The flat light palette of every window.
    static QPalette Palette();
};
