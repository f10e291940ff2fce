// SamplePreview and DrawPreview.
#include "ui/preview.h"

#include "engine/engine.h"
#include "frame/messages.h"
#include "frame/module_globals.h"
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

int16_t SamplePreview(HWND window) {
    HostFilterBlock* block = currentBlock;
    RECT frame{0, 0, 0, 0};
    GetWindowRect(PreviewFrame(window), &frame);
    HostRect proxy;
    WinToMacRect(&frame, &proxy);
    RectInset(&proxy, 1, 1);
    int16_t factor = PreviewFactor(block->filterArea, proxy);
    bool mask = block->hasMask != 0;
    bool floatingMask = mask && block->isFloatingSel != 0;

    RectCopy(&block->inArea, &block->filterArea);
    RectScale(&block->inArea, 1, factor);
    RectCopy(&block->outArea, &block->filterArea);
    RectScale(&block->outArea, 1, factor);
    if (floatingMask) {
        RectCopy(&block->maskArea, &block->filterArea);
        RectScale(&block->maskArea, 1, factor);
    }
    block->inSampleRate = LongToFixed(factor);
    if (mask) block->maskSampleRate = LongToFixed(factor);
    block->inEdgeMode = kEdgeModeSampling;
    block->outEdgeMode = kEdgeModeSampling;
    if (floatingMask) block->maskEdgeMode = kEdgeModeSampling;

    int16_t error = block->advanceState ? block->advanceState() : kNoAdvanceState;

    block->inEdgeMode = kEdgeModeAfter;
    block->outEdgeMode = kEdgeModeAfter;
    if (floatingMask) block->maskEdgeMode = kEdgeModeAfter;
    block->inSampleRate = LongToFixed(1);
    if (mask) block->maskSampleRate = LongToFixed(1);
    if (error != 0) ReportError(IDS_SAMPLE_FAILED);
    return error;
}

void DrawPreview(HWND window) {
    HostFilterBlock* block = currentBlock;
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

    HDC dc = GetDC(window);
    RECT box;
    MacToWinRect(&place, &box);
    InflateRect(&box, 1, 1);
    FrameRect(dc, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));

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
        desc.pixels = uint32_t(uintptr_t(block->outPixels));
        // A floating selection shows through its mask; the host supplies
        // mask bytes only when it says there is a mask.
        if (block->isFloatingSel != 0) {
            if (block->hasMask != 0) {
                mask.pixels = uint32_t(uintptr_t(block->maskPixels));
                mask.rowStride = block->maskStride;
                mask.pixelStride = 1;
                desc.mask = uint32_t(uintptr_t(&mask));
            }
        } else if (block->alphaFlagA != 0 && block->alphaFlagB != 0) {
            mask.pixels = uint32_t(uintptr_t(block->outPixels + (planes - 1)));
            mask.rowStride = block->outStride;
            mask.pixelStride = planes;
            desc.mask = uint32_t(uintptr_t(&mask));
        }
        block->showPixels(&desc, &desc.areaTop, place.top, place.left, dc);
    }
    ReleaseDC(window, dc);
}
