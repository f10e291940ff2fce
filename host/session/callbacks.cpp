// The host callbacks: each answers from the active session and hands the
// pixel work to area delivery and drawing.
#include "host/session/callbacks.h"

#include <cstdio>

#include "host/session/area_delivery.h"
#include "host/session/host_session.h"
#include "host/session/interrupt.h"
#include "host/session/pixel_drawing.h"
#include "host/session/progress.h"

namespace {

// What advanceState answers besides 0 (the areas are there).
constexpr int16_t kAdvanceBadRequest = -1;
// Kept apart from a bad request so that the module can tell lack of memory from its own mistake.
constexpr int16_t kAdvanceNoMemory = ResultNoMemory;

}  // namespace

int32_t __cdecl AbortQueryCallback() {
    return interruptRequested ? 1 : 0;
}

// Does nothing without an active session or when that session is quiet.
void __cdecl ProgressReportCallback(int32_t done, int32_t total) {
    if (activeSession && !activeSession->quiet) ShowProgress(done, total);
}

// The module sets areas, planes and rates in the block before calling. The new buffers are in the
// block on return, and a refusal leaves its text in the session's fault.
int16_t __cdecl AdvanceStateCallback() {
    HostSession* s = activeSession;
    if (!s) return kAdvanceBadRequest;
    const HostFilterBlock& b = s->block;
    DeliverStatus status = DeliverRequestedAreas(s, b.inSampleRate, b.maskSampleRate, s->fault, sizeof s->fault);
    if (status == DeliverOk) return 0;
    return status == DeliverNoMemory ? kAdvanceNoMemory : kAdvanceBadRequest;
}

void __cdecl ShowPixelsCallback(const void* desc, const void* sourceRect, int32_t destTop, int32_t destLeft,
                                void* deviceContext) {
    HostSession* s = activeSession;
    const PixelBufferDesc* d = static_cast<const PixelBufferDesc*>(desc);
    const int32_t* source = static_cast<const int32_t*>(sourceRect);
    if (!s || !d || !source) return;
    // Only buffers this host handed out are read.
    auto within = [&](const AreaBuffer& buffer, bool mask) {
        // An empty buffer is passed on with null bytes and size 0.
        return DescribedBytesWithin(d, source, buffer.bytes, buffer.size, mask);
    };
    bool pixelsOk = within(s->out, false) || within(s->in, false);
    // A mask is optional, and may lie in the output or the mask buffer but not in the input.
    bool maskOk = !d->mask || within(s->out, true) || within(s->mask, true);
    if (!pixelsOk || !maskOk) {
        // The callback returns nothing, so the refusal is recorded in the session and nothing is
        // drawn.
        std::snprintf(s->fault, sizeof s->fault, "the module asked to show pixels outside the buffers it was given");
        return;
    }
    DrawPixelBuffer(d, source, destTop, destLeft, deviceContext);
}
