#include "ui/controls/CCHKButton.h"
