// The host's main window: owner of the module's dialogs, showing the image.
#pragma once

#include "host/image_file.h"

// A visible top-level window titled `title` that draws the image scaled to
// fit; 0 when no window can be made (no display).
void* CreateHostWindow(const Image* image, const char* title);
void DestroyHostWindow(void* window);
