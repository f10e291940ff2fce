// The test host: module loading, the host block, buffers for the requested
// areas and the four recorded callbacks.
#include "tests/module/module_driver.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "records/filter_state.h"

namespace {

// Plays the host for a filter module and keeps what passes between them for tests to inspect.
// LoadModule resets the block and installs the callbacks, SetImage then describes the image, and
// CallSelector or RunOperation drives the entry point. Around a continue call, Deliver copies
// image areas into guarded buffers and WriteBack copies the output buffer into the image. The
// callbacks carry no session argument, so they find theirs through activeSession, which is set
// only while CallSelector is inside the module.
ModuleSession* activeSession = nullptr;  // the session whose selector call is running

void Record(ModuleSession* s, CallbackKind kind, int32_t first, int32_t second) {
    s->events.push_back({kind, first, second, uint32_t(GetCurrentThreadId())});
}

int32_t __cdecl AbortQuery() {
    ModuleSession* s = activeSession;
    size_t n = 0;
    // The query number is the count of queries already recorded, so clearing events restarts the
    // answers. With abortAnswers {0, 0, 1} the third query has n = 2 and answers 1; the fourth
    // answers 0.
    for (const CallbackEvent& e : s->events) n += e.kind == CallAbortQuery;
    // The hook runs before the answer is looked up, so it can still change abortAnswers for this
    // very query.
    if (s->onAbortQuery) s->onAbortQuery(s, int32_t(n));
    int32_t answer = n < s->abortAnswers.size() ? s->abortAnswers[n] : 0;
    Record(s, CallAbortQuery, answer, 0);
    return answer;
}

void __cdecl ProgressReport(int32_t done, int32_t total) {
    Record(activeSession, CallProgressReport, done, total);
}

int16_t __cdecl AdvanceState() {
    ModuleSession* s = activeSession;
    // Recorded before the refusal check, so refused calls appear in events too. A refusal leaves
    // the earlier buffers and block pointers in place.
    Record(s, CallAdvanceState, s->block.inSampleRate, s->block.maskSampleRate);
    if (s->advanceAnswer != 0) return s->advanceAnswer;
    // The rates are 16.16 fixed point, and the shift keeps the whole part: 0x00020000 gives factor
    // 2. Anything below 1 is raised to 1, since a factor of 0 would map every pixel to the first
    // one.
    DeliverAreas(s, std::max(1, s->block.inSampleRate >> 16), std::max(1, s->block.maskSampleRate >> 16));
    return 0;
}

void __cdecl ShowPixels(const void* desc, const void* sourceRect, int32_t destTop, int32_t destLeft,
                        void* /*deviceContext*/) {
    ModuleSession* s = activeSession;
    Record(s, CallShowPixels, destTop, destLeft);
    ShownPixels& shown = s->shown;
    std::memcpy(&shown.desc, desc, sizeof shown.desc);
    std::memcpy(shown.sourceRect, sourceRect, sizeof shown.sourceRect);
    // Copied by value, because the structure behind desc.mask need not outlive the call.
    shown.maskDesc = shown.desc.mask ? *shown.desc.mask : MaskDesc{};
    int32_t width = shown.sourceRect[3] - shown.sourceRect[1];
    int32_t height = shown.sourceRect[2] - shown.sourceRect[0];
    int32_t pixelStride = shown.desc.pixelStride, rowStride = shown.desc.rowStride;
    // Cleared before the early return, so a call with nothing to copy leaves an empty list and not
    // the previous call's pixels.
    shown.pixels.clear();
    const uint8_t* base = shown.desc.pixels;
    if (!base || width <= 0 || height <= 0 || pixelStride <= 0) return;
    // Takes only the pixel bytes of each row: width 10, pixelStride 3 and rowStride 43 copy 30
    // bytes, then step 43.
    for (int32_t y = 0; y < height; ++y)
        shown.pixels.insert(shown.pixels.end(), base + y * rowStride, base + y * rowStride + width * pixelStride);
}

void ResetBlock(ModuleSession* s) {
    // Wipes the whole block, including the filterArea and planeCount that SetImage writes, so
    // SetImage has to come after LoadModule.
    s->block = HostFilterBlock{};
    s->block.abortQuery = AbortQuery;
    s->block.progressReport = ProgressReport;
    s->block.advanceState = AdvanceState;
    s->block.showPixels = ShowPixels;
    // Points into the session itself, so a session must not be moved or copied once loaded; the
    // copy's block would still refer to the old one.
    s->block.hostWindowRef = &s->hostWindow;
    s->block.inSampleRate = LongToFixed(1);
    s->block.maskSampleRate = LongToFixed(1);
    s->about.hostWindowRef = &s->hostWindow;
}

// Fills one buffer for area (in factor-reduced coordinates) from the image.
void Deliver(HostBuffer* buffer, const HostImage& image, HostRect area, int32_t first, int32_t last,
             int32_t factor, int32_t padding) {
    buffer->area = area;
    buffer->firstPlane = first;
    buffer->lastPlane = last;
    // An empty or inverted area counts as size 0, which leaves a buffer of just the guard tail.
    int32_t width = std::max(0, RectWidth(&area)), height = std::max(0, RectHeight(&area));
    int32_t planes = std::max(0, last - first + 1);
    buffer->stride = width * planes + padding;
    // Everything starts as guard bytes and only pixel values are overwritten below. A 10 x 4 area
    // of 3 planes with padding 13 has stride 43 and 43 * 4 + 64 = 236 bytes.
    buffer->bytes.assign(size_t(buffer->stride) * height + kGuardTail, kGuardByte);
    if (image.width <= 0 || image.height <= 0) return;
    for (int32_t y = 0; y < height; ++y) {
        // Areas may reach past the image; clamping repeats the edge pixel there. With factor 2 in
        // an image 100 rows high, area row 60 maps to 120 and reads row 99.
        int32_t row = std::clamp((area.top + y) * factor, 0, image.height - 1);
        for (int32_t x = 0; x < width; ++x) {
            int32_t column = std::clamp((area.left + x) * factor, 0, image.width - 1);
            for (int32_t p = 0; p < planes; ++p) {
                int32_t plane = first + p;
                uint8_t value = plane < image.planes ? ImageByte(image, column, row, plane) : 0;
                buffer->bytes[size_t(y) * buffer->stride + x * planes + p] = value;
            }
        }
    }
}

void WriteBack(ModuleSession* s) {
    // Uses the area and planes saved at delivery, not the block's, because the module may already
    // have set outArea for its next round.
    const HostBuffer& out = s->output;
    HostImage& image = s->image;
    int32_t planes = out.lastPlane - out.firstPlane + 1;
    for (int32_t y = 0; y < RectHeight(&out.area); ++y) {
        for (int32_t x = 0; x < RectWidth(&out.area); ++x) {
            int32_t column = out.area.left + x, row = out.area.top + y;
            // Pixels outside the image existed only as repeated edges, so they have nowhere to go
            // back to.
            if (column < 0 || row < 0 || column >= image.width || row >= image.height) continue;
            for (int32_t p = 0; p < planes; ++p) {
                int32_t plane = out.firstPlane + p;
                if (plane < 0 || plane >= image.planes) continue;
                image.bytes[(size_t(row) * image.width + column) * image.planes + plane] =
                    BufferByte(out, x, y, p);
            }
        }
    }
}

bool AreaRequested(const HostRect& r) { return RectWidth(&r) > 0 && RectHeight(&r) > 0; }

}  // namespace

std::string DefaultModulePath() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string result(path, length);
    size_t slash = result.find_last_of("\\/");
    // Keeps the separator itself; a path without one is erased completely, leaving the bare file
    // name.
    result.erase(slash == std::string::npos ? 0 : slash + 1);
    return result + "Corvella.qfl";
}

bool LoadModule(ModuleSession* session, const char* path) {
    std::string file = path ? path : DefaultModulePath();
    HMODULE module = LoadLibraryA(file.c_str());
    if (!module) return false;
    auto entry = reinterpret_cast<EntryPointProc>(reinterpret_cast<void*>(GetProcAddress(module, "ENTRYPOINT1")));
    if (!entry) {
        // The session is written only after both steps succeed, so a failed load leaves it
        // unchanged.
        FreeLibrary(module);
        return false;
    }
    session->module = module;
    session->entry = entry;
    ResetBlock(session);
    return true;
}

void UnloadModule(ModuleSession* session) {
    if (session->module) FreeLibrary(static_cast<HMODULE>(session->module));
    // Clearing the handle makes a second unload do nothing.
    session->module = nullptr;
    session->entry = nullptr;
}

void SetImage(ModuleSession* session, int32_t width, int32_t height, int32_t planes, uint32_t seed) {
    HostImage& image = session->image;
    image.width = width;
    image.height = height;
    image.planes = planes;
    image.bytes.resize(size_t(width) * height * planes);
    // Unsigned arithmetic wraps, so the same seed and size give the same bytes on each run.
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& b : image.bytes) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after short periods.
        b = uint8_t(state >> 24);
    }
    // The block stores 16-bit coordinates, so width and height must not exceed 32767.
    session->block.filterArea = HostRect{0, 0, int16_t(height), int16_t(width)};
    session->block.planeCount = int16_t(planes);
    int16_t alpha = planes >= 4 ? 1 : 0;
    session->block.alphaFlagA = session->block.alphaFlagB = session->block.alphaFlagC = alpha;
}

int16_t CallSelector(ModuleSession* session, int16_t selector) {
    if (selector == SelContinue) DeliverAreas(session, 1, 1);
    int16_t result = 0x7777;  // anything the module must overwrite
    // Remembering the outer session allows nested calls, for example from onAbortQuery: when the
    // inner call ends, callbacks of the outer one find their own session again.
    ModuleSession* outer = activeSession;
    activeSession = session;
    void* block = selector == SelAbout ? static_cast<void*>(&session->about) : &session->block;
    session->entry(selector, block, &session->dataSlot, &result);
    activeSession = outer;
    // Happens whatever the result, so output from a failed continue also reaches the image.
    if (selector == SelContinue) WriteBack(session);
    return result;
}

int16_t RunOperation(ModuleSession* session, bool withParameters) {
    const int16_t steps[] = {SelParameters, SelPrepare, SelStart};
    for (int16_t selector : steps) {
        if (selector == SelParameters && !withParameters) continue;
        int16_t result = CallSelector(session, selector);
        // A failing step ends the operation at once, without the finish selector.
        if (result != 0) return result;
    }
    // The limit ends the loop for a module that never empties its areas; finish is still called
    // then. The check comes before each continue, so a start that requests nothing goes straight
    // to finish.
    for (int round = 0; round < 16; ++round) {
        if (!AreaRequested(session->block.inArea) && !AreaRequested(session->block.outArea)) break;
        int16_t result = CallSelector(session, SelContinue);
        if (result != 0) return result;
    }
    return CallSelector(session, SelFinish);
}

void DeliverAreas(ModuleSession* session, int32_t factor, int32_t maskFactor) {
    HostFilterBlock& b = session->block;
    Deliver(&session->input, session->image, b.inArea, b.inFirstPlane, b.inLastPlane, factor,
            session->rowPadding);
    // The output buffer is filled from the image as well, so at factor 1 pixels the module leaves
    // alone are written back unchanged.
    Deliver(&session->output, session->image, b.outArea, b.outFirstPlane, b.outLastPlane, factor,
            session->rowPadding);
    HostImage zeros{session->image.width, session->image.height, 1,
                    std::vector<uint8_t>(size_t(session->image.width) * session->image.height, 0)};
    const HostImage& mask = session->mask.planes == 1 ? session->mask : zeros;
    Deliver(&session->maskBuffer, mask, b.maskArea, 0, 0, maskFactor, session->rowPadding);
    // Pointers are taken only after all three fills, since filling may reallocate a buffer and
    // invalidate the addresses from an earlier delivery.
    b.inPixels = session->input.bytes.data();
    b.inStride = session->input.stride;
    b.outPixels = session->output.bytes.data();
    b.outStride = session->output.stride;
    b.maskPixels = session->maskBuffer.bytes.data();
    b.maskStride = session->maskBuffer.stride;
}

// No bounds check. With stride 43 and 3 planes, x = 2, y = 1, plane = 1 reads byte 43 + 6 + 1 =
// 50.
uint8_t BufferByte(const HostBuffer& buffer, int32_t x, int32_t y, int32_t plane) {
    int32_t planes = buffer.lastPlane - buffer.firstPlane + 1;
    return buffer.bytes[size_t(y) * buffer.stride + x * planes + plane];
}

uint8_t ImageByte(const HostImage& image, int32_t x, int32_t y, int32_t plane) {
    return image.bytes[(size_t(y) * image.width + x) * image.planes + plane];
}

bool GuardsIntact(const HostBuffer& buffer) {
    int32_t width = std::max(0, RectWidth(&buffer.area)), height = std::max(0, RectHeight(&buffer.area));
    int32_t rowBytes = width * std::max(0, buffer.lastPlane - buffer.firstPlane + 1);
    for (size_t i = 0; i < buffer.bytes.size(); ++i) {
        // Splits the index into row and column: with stride 43 and 30 pixel bytes per row, byte 35
        // is padding. Testing the stride first avoids dividing by zero for an empty area without
        // padding.
        bool inside = buffer.stride > 0 && int32_t(i / buffer.stride) < height &&
                      int32_t(i % buffer.stride) < rowBytes;
        if (!inside && buffer.bytes[i] != kGuardByte) return false;
    }
    return true;
}

FilterState* SessionState(const ModuleSession* session) {
    // Turns the slot's number back into a pointer unchecked; a slot of 0 becomes null, so test it
    // before use.
    return reinterpret_cast<FilterState*>(uintptr_t(session->dataSlot));
}
