#include "engine/COstrelOutlookFile.h"

COstrelOutlookFile::COstrelOutlookFile() = default;

COstrelOutlookFile::~COstrelOutlookFile() = default;
