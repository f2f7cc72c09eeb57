#pragma once

#include <QCheckBox>

// The check box of the program's forms, drawn in the program's style; it adds nothing to a check box.
class CCHKButton : public QCheckBox
{
    Q_OBJECT

public:
    using QCheckBox::QCheckBox;
};
