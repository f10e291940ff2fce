// The live preview of the slider dialogs: a reduced copy of the filter area,
// asked of the host once per dialog, run through the formulas at every
// drawing and handed to the host to draw, centred in the preview frame.
#pragma once

#include <windows.h>

#include <cstdint>

#include "records/host_block.h"

// Asks the host for the filter area subsampled by the smallest integer
// factor that fits it into the preview frame (control 1027, less a pixel on
// every side). 0 when the host delivered; otherwise the host's error code,
// message 2004 already shown. The preview then shows the whole image.
int16_t SamplePreview(HWND window);

// A left click at a point of the dialog's client area: inside the preview
// frame it switches the preview between the whole image and the image at
// full size around the clicked point (the host delivers the filter area
// unscaled as input and the crop that the frame holds as output; the formulas
// see the coordinates and neighbours of the full run), and gives true. A host
// that cannot deliver gets message 2004 and the whole image stays.
bool PreviewClicked(HWND window, POINT client);

// Frames the preview place, runs the formulas over the reduced image and
// has the host draw the result. A waiting keystroke stops the run; only the
// frame is drawn then.
void DrawPreview(HWND window);

// The subsampling factor for a filter area in a preview area, both host
// rectangles: the larger of the two rounded-up ratios, at least 1.
int16_t PreviewFactor(const HostRect& filterArea, const HostRect& proxy);
