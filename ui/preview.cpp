// SamplePreview and DrawPreview.
#include "ui/preview.h"

#include "engine/engine.h"
#include "platform/messages.h"
#include "platform/module_globals.h"
#include "hostkit/hostkit.h"
#include "resources/resource_ids.h"

namespace {

// Edge modes the host is given while it samples for the preview, and after.
constexpr int16_t kEdgeModeSampling = -1;
constexpr int16_t kEdgeModeAfter = -3;
constexpr int16_t kNoAdvanceState = 1;

// Ceiling of size / room; a room that holds nothing gives 0.
int16_t Ratio(int32_t size, int32_t room) {
    if (room <= 0) return 0;
    return int16_t((size + room - 1) / room);
}

HWND PreviewFrame(HWND window) { return GetDlgItem(window, IDC_PREVIEW_FRAME); }

}  // namespace

// An empty filter area (or a frame without room) would give a factor of 0
// and a division by zero when the areas are scaled: it gets factor 1.
int16_t PreviewFactor(const HostRect& filterArea, const HostRect& proxy) {
    int16_t horizontal = Ratio(RectWidth(&filterArea), RectWidth(&proxy));
    int16_t vertical = Ratio(RectHeight(&filterArea), RectHeight(&proxy));
    int16_t factor = horizontal > vertical ? horizontal : vertical;
    return factor > 0 ? factor : 1;
}

namespace {

bool previewFullSize = false;  // the open dialog's preview shows a crop at full size
bool previewDelivered = false;  // the host holds the pixels of the areas requested last

// The inset preview frame as a host rectangle in screen coordinates.
HostRect ProxyOf(HWND window) {
    RECT frame{0, 0, 0, 0};
    GetWindowRect(PreviewFrame(window), &frame);
    HostRect proxy;
    WinToMacRect(&frame, &proxy);
    RectInset(&proxy, 1, 1);
    return proxy;
}

// Asks the host for input over inArea and output over outArea (and the mask
// over maskArea with a floating selection) at the given factor; the edge
// modes and rates are back to their values outside a request afterwards.
int16_t RequestAreas(HostFilterBlock* block, int16_t factor) {
    bool mask = block->hasMask != 0;
    bool floatingMask = mask && block->isFloatingSel != 0;
    block->inSampleRate = LongToFixed(factor);
    if (mask) block->maskSampleRate = LongToFixed(factor);
    block->inEdgeMode = kEdgeModeSampling;
    block->outEdgeMode = kEdgeModeSampling;
    if (floatingMask) block->maskEdgeMode = kEdgeModeSampling;

    int16_t error = block->advanceState ? block->advanceState() : kNoAdvanceState;
    previewDelivered = error == 0;

    block->inEdgeMode = kEdgeModeAfter;
    block->outEdgeMode = kEdgeModeAfter;
    if (floatingMask) block->maskEdgeMode = kEdgeModeAfter;
    block->inSampleRate = LongToFixed(1);
    if (mask) block->maskSampleRate = LongToFixed(1);
    return error;
}

// Where the preview image stands in the dialog's client area: outArea's
// size centred in the preview frame.
HostRect PreviewPlace(HWND window) {
    const HostFilterBlock* block = currentBlock;
    RECT frame{0, 0, 0, 0};
    GetWindowRect(PreviewFrame(window), &frame);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    int32_t width = int32_t(block->outArea.right) - block->outArea.left;
    int32_t height = int32_t(block->outArea.bottom) - block->outArea.top;
    HostRect place;
    place.left = int16_t((frame.left + frame.right - width) / 2 - origin.x);
    place.top = int16_t((frame.top + frame.bottom - height) / 2 - origin.y);
    place.right = int16_t(place.left + width);
    place.bottom = int16_t(place.top + height);
    return place;
}

int32_t Clamp(int32_t value, int32_t low, int32_t high) { return value < low ? low : value > high ? high : value; }

// The crop of the filter area, as large as the inset frame holds, centred
// on the image point (x, y) and moved inside the area where it would leave it.
HostRect CropAround(const HostRect& area, const HostRect& proxy, int32_t x, int32_t y) {
    int32_t width = RectWidth(&proxy) < RectWidth(&area) ? RectWidth(&proxy) : RectWidth(&area);
    int32_t height = RectHeight(&proxy) < RectHeight(&area) ? RectHeight(&proxy) : RectHeight(&area);
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    int32_t left = Clamp(x - width / 2, area.left, area.right - width);
    int32_t top = Clamp(y - height / 2, area.top, area.bottom - height);
    return HostRect{int16_t(top), int16_t(left), int16_t(top + height), int16_t(left + width)};
}

// Full size around the image point under a click at `client`: the whole
// filter area as input, so that every formula reads what the full run
// reads, and the crop as output, which is all the preview computes.
int16_t SampleFullSize(HWND window, POINT client) {
    HostFilterBlock* block = currentBlock;
    HostRect proxy = ProxyOf(window);
    int16_t factor = PreviewFactor(block->filterArea, proxy);
    HostRect place = PreviewPlace(window);
    int32_t x = block->filterArea.left + (client.x - place.left) * factor + factor / 2;
    int32_t y = block->filterArea.top + (client.y - place.top) * factor + factor / 2;
    HostRect crop = CropAround(block->filterArea, proxy, x, y);
    RectCopy(&block->inArea, &block->filterArea);
    RectCopy(&block->outArea, &crop);
    if (block->hasMask != 0 && block->isFloatingSel != 0) RectCopy(&block->maskArea, &crop);
    return RequestAreas(block, 1);
}

// The frame's place, with room for the black line around the image that
// the old image's size may have put further out, erased as the dialog
// erases its background; then the new preview is drawn over it.
void RepaintPreview(HWND window) {
    RECT frame{0, 0, 0, 0};
    GetWindowRect(PreviewFrame(window), &frame);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&frame), 2);
    InflateRect(&frame, 2, 2);
    HDC dc = GetDC(window);
    if (dc) {
        IntersectClipRect(dc, frame.left, frame.top, frame.right, frame.bottom);
        SendMessageA(window, WM_ERASEBKGND, WPARAM(dc), 0);
        ReleaseDC(window, dc);
    }
    DrawPreview(window);
}

}  // namespace

int16_t SamplePreview(HWND window) {
    HostFilterBlock* block = currentBlock;
    previewFullSize = false;
    int16_t factor = PreviewFactor(block->filterArea, ProxyOf(window));
    RectCopy(&block->inArea, &block->filterArea);
    RectScale(&block->inArea, 1, factor);
    RectCopy(&block->outArea, &block->filterArea);
    RectScale(&block->outArea, 1, factor);
    if (block->hasMask != 0 && block->isFloatingSel != 0) {
        RectCopy(&block->maskArea, &block->filterArea);
        RectScale(&block->maskArea, 1, factor);
    }
    int16_t error = RequestAreas(block, factor);
    if (error != 0) ReportError(IDS_SAMPLE_FAILED);
    return error;
}

bool PreviewClicked(HWND window, POINT client) {
    RECT frame{0, 0, 0, 0};
    GetWindowRect(PreviewFrame(window), &frame);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&frame), 2);
    if (!PtInRect(&frame, client)) return false;
    if (previewFullSize) {
        // Back to the whole image; a host that fails now has shown message 2004.
        SamplePreview(window);
    } else if (SampleFullSize(window, client) == 0) {
        previewFullSize = true;
    } else {
        ReportError(IDS_SAMPLE_FAILED);
        SamplePreview(window);  // the whole image again, as before the click
    }
    RepaintPreview(window);
    return true;
}

void DrawPreview(HWND window) {
    HostFilterBlock* block = currentBlock;
    HostRect place = PreviewPlace(window);

    HDC dc = GetDC(window);
    RECT box;
    MacToWinRect(&place, &box);
    InflateRect(&box, 1, 1);
    FrameRect(dc, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));

    // After a request the host could not serve there is nothing to run over.
    if (!previewDelivered) {
        ReleaseDC(window, dc);
        return;
    }
    PrepareRun();
    if (RunPixels(0) != 0 && block->showPixels) {
        int32_t planes = block->outLastPlane - block->outFirstPlane + 1;
        MaskDesc mask{};
        PixelBufferDesc desc{};
        desc.layoutVersion = kPixelBufferLayout;
        desc.areaTop = block->outArea.top;
        desc.areaLeft = block->outArea.left;
        desc.areaBottom = block->outArea.bottom;
        desc.areaRight = block->outArea.right;
        desc.colorMode = block->colorMode;
        desc.rowStride = block->outStride;
        desc.pixelStride = planes;
        desc.planeStride = 1;
        desc.pixels = block->outPixels;
        // A floating selection shows through its mask; the host supplies
        // mask bytes only when it says there is a mask.
        if (block->isFloatingSel != 0) {
            if (block->hasMask != 0) {
                mask.pixels = block->maskPixels;
                mask.rowStride = block->maskStride;
                mask.pixelStride = 1;
                desc.mask = &mask;
            }
        } else if (block->alphaFlagA != 0 && block->alphaFlagB != 0) {
            mask.pixels = block->outPixels + (planes - 1);
            mask.rowStride = block->outStride;
            mask.pixelStride = planes;
            desc.mask = &mask;
        }
        block->showPixels(&desc, &desc.areaTop, place.top, place.left, dc);
    }
    ReleaseDC(window, dc);
}
