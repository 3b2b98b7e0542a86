#include "platform/DataFolders.h"
