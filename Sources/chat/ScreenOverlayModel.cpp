#include "chat/ScreenOverlayModel.h"
