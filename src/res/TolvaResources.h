// The program's resource table: dialog templates, menu, accelerators, strings and images.
// Installed once at start-up with SetResourceTable.
#pragma once

#include "Resources.h"

const ResourceTable& TolvaResources();
