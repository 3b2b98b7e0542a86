#include "chat/overlay/ScreenOverlayModel.h"
