// A small filter module for the host tests: speaks the selector protocol,
// filters by its own parameter record, and writes what it saw to a trace.
// FIXTURE_MODE picks a misbehaviour; FIXTURE_TRACE and FIXTURE_DUMP name
// the trace and the dump of the preview sample.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "records/host_block.h"
#include "records/parm_record.h"
#include "platform/worker_threads.h"
#include "resources/resource_ids.h"

namespace {

// Set by DllMain at process attach. Resource lookup, the module path and the dialog use this
// handle, because a null module handle would mean the host's executable instead.
HINSTANCE self = nullptr;
// Set by the parameters selector and read by Start, so a preview opens only when a parameters call
// came first. Start clears it once the dialog question is settled; its earlier returns, for a
// missing record or the cancel mode, leave it set.
bool dialogArmed = false;
// Hands the record to the dialog procedure. RunPreviewDialog must set it before the dialog opens,
// because WM_INITDIALOG already samples through it.
HostFilterBlock* block = nullptr;
// Read again from FIXTURE_MODE at every entry call, so a changed variable takes effect with the
// next selector.
char mode[64];

void ReadEnv(const char* name, char* value, DWORD size) {
    DWORD length = GetEnvironmentVariableA(name, value, size);
    // For a buffer that is too small the call returns the size it needs, terminator included, so
    // length >= size means nothing usable was stored. With 64 bytes, a value of 63 characters fits
    // and one of 64 becomes the empty string, the same as an unset variable.
    if (length == 0 || length >= size) value[0] = 0;
}

bool ModeIs(const char* name) {
    return std::strcmp(mode, name) == 0;
}

void Trace(const char* format, ...) {
    char path[MAX_PATH];
    ReadEnv("FIXTURE_TRACE", path, sizeof path);
    if (!path[0]) return;
    char line[1400];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (length < 0) return;
    // vsnprintf returns the length the whole text would have had. For a text of 2000 characters
    // the buffer holds 1398, so the count is cut to 1398, the newline replaces the terminator at
    // that index, and 1399 bytes are written.
    if (length > int(sizeof line) - 2) length = int(sizeof line) - 2;
    line[length++] = '\n';
    // Append access puts each line at the end of the file. Opening and closing it per line means
    // that lines traced before a crash or a long sleep are already in the file, and the sharing
    // flags let other handles read and write it meanwhile.
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written;
    WriteFile(file, line, DWORD(length), &written, nullptr);
    CloseHandle(file);
}

// The returned pointer refers to the resource inside the loaded module: there is nothing to free,
// and it is good only while the module stays loaded.
const ParmRecord* OwnRecord() {
    HRSRC info = FindResourceA(self, MAKEINTRESOURCEA(IDR_PARM), "PARM");
    HGLOBAL data = info ? LoadResource(self, info) : nullptr;
    return data ? static_cast<const ParmRecord*>(LockResource(data)) : nullptr;
}

// The fixture's formula language: a number, ctl(K), the plane's own letter
// (the input), or anything else (the inverted input).
uint8_t Compute(const char* formula, int plane, uint8_t input, const ParmRecord* record) {
    static const char kLetters[] = "rgba";
    // Digits must reach the terminator to count as a number: "300" gives 255, while "12x" and the
    // empty formula fall through to the inverted input.
    size_t digits = std::strspn(formula, "0123456789");
    if (digits > 0 && formula[digits] == 0) {
        int value = std::atoi(formula);
        return uint8_t(value > 255 ? 255 : value);
    }
    if (std::strncmp(formula, "ctl(", 4) == 0 && formula[4] >= '0' && formula[4] <= '7')
        return uint8_t(record->sliderValue[formula[4] - '0']);
    // The letter must belong to this very plane. With input 200, "g" gives 200 on plane 1 but 55
    // on plane 0.
    if (formula[0] == kLetters[plane] && formula[1] == 0) return input;
    return uint8_t(255 - input);
}

void TraceRecord(const ParmRecord* r) {
    Trace("record standalone=%d hasDialog=%d sliders=%d,%d,%d,%d,%d,%d,%d,%d", int(r->isStandalone),
          int(r->hasDialog), int(r->sliderValue[0]), int(r->sliderValue[1]), int(r->sliderValue[2]),
          int(r->sliderValue[3]), int(r->sliderValue[4]), int(r->sliderValue[5]), int(r->sliderValue[6]),
          int(r->sliderValue[7]));
    for (int i = 0; i < kFormulaCount; ++i) Trace("formula%d=%s", i, r->formula[i]);
    char path[MAX_PATH];
    GetModuleFileNameA(self, path, sizeof path);
    Trace("module=%s", path);
}

// Writes a text line with width, height and plane count, then the rows without their padding. A
// sample 20 wide and 15 high with 3 planes gives "20 15 3" and 900 bytes. It relies on inArea
// still holding what SampleHalf requested.
void DumpSample(const HostFilterBlock* b) {
    char path[MAX_PATH];
    ReadEnv("FIXTURE_DUMP", path, sizeof path);
    if (!path[0] || !b->inPixels) return;
    int width = RectWidth(&b->inArea), height = RectHeight(&b->inArea);
    int planes = b->inLastPlane - b->inFirstPlane + 1;
    FILE* out = std::fopen(path, "wb");
    if (!out) return;
    std::fprintf(out, "%d %d %d\n", width, height, planes);
    for (int y = 0; y < height; ++y) std::fwrite(b->inPixels + y * b->inStride, 1, size_t(width * planes), out);
    std::fclose(out);
}

// The preview's sampling: the filter area at half size, edge modes -1.
int16_t SampleHalf(HostFilterBlock* b) {
    b->inArea = b->filterArea;
    // Areas are counted in pixels of the reduced image, so the halved rectangle and the rate of 2
    // belong together: column 10 of the area then stands for image columns 20 and 21.
    RectScale(&b->inArea, 1, 2);
    b->outArea = b->inArea;
    b->inSampleRate = LongToFixed(2);
    b->inEdgeMode = -1;
    b->outEdgeMode = -1;
    int16_t error = b->advanceState();
    // Rate and edge modes go back before the error is looked at, so the later full-size pass is
    // not subsampled. The halved areas stay, and Start replaces them.
    b->inEdgeMode = -3;
    b->outEdgeMode = -3;
    b->inSampleRate = LongToFixed(1);
    Trace("advance=%d inStride=%d outStride=%d", int(error), int(b->inStride), int(b->outStride));
    return error;
}

void ShowSample(HWND dialog, HDC dc) {
    HostFilterBlock* b = block;
    if (!b || !b->outPixels) return;
    PixelBufferDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.layoutVersion = kPixelBufferLayout;
    desc.areaTop = b->outArea.top;
    desc.areaLeft = b->outArea.left;
    desc.areaBottom = b->outArea.bottom;
    desc.areaRight = b->outArea.right;
    desc.colorMode = b->colorMode;
    desc.rowStride = b->outStride;
    desc.pixelStride = b->outLastPlane - b->outFirstPlane + 1;
    desc.planeStride = 1;
    desc.pixels = b->outPixels;
    // The address of areaTop serves as the source rectangle, which takes top, left, bottom and
    // right to lie next to each other in that order. The destination is row 4, column 6, whereas
    // GetPixel below takes the column first.
    b->showPixels(&desc, &desc.areaTop, 4, 6, dc);
    COLORREF shown = GetPixel(dc, 6, 4);
    const uint8_t* first = b->outPixels;
    Trace("shown=%02x%02x%02x buffer=%02x%02x%02x", GetRValue(shown), GetGValue(shown), GetBValue(shown),
          first[0], first[1], first[2]);
    (void)dialog;
}

// Ends with 1 when the timer fires and 2 when sampling failed; Start goes on only for 1. The timer
// closes the dialog after 400 ms, so no user is needed.
INT_PTR CALLBACK PreviewDlgProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        if (SampleHalf(block) != 0) {
            EndDialog(dialog, 2);
            return TRUE;
        }
        DumpSample(block);
        SetTimer(dialog, 1, 400, nullptr);
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(dialog, &paint);
        ShowSample(dialog, dc);
        EndPaint(dialog, &paint);
        return TRUE;
    }
    case WM_TIMER:
        EndDialog(dialog, 1);
        return TRUE;
    default:
        return FALSE;
    }
}

INT_PTR RunPreviewDialog(HostFilterBlock* b) {
    // A dialog template must be aligned to 4 bytes. The header takes 9 words, menu and class 2,
    // the caption with its terminator 16: 27 of the 32. The zeroed item count means no controls,
    // and without DS_SETFONT no font data follows the caption.
    alignas(4) static WORD dialogTemplate[32];
    std::memset(dialogTemplate, 0, sizeof dialogTemplate);
    DLGTEMPLATE* t = reinterpret_cast<DLGTEMPLATE*>(dialogTemplate);
    t->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
    t->cx = 160;
    t->cy = 120;
    WORD* p = reinterpret_cast<WORD*>(t + 1);
    *p++ = 0;  // no menu
    *p++ = 0;  // the standard dialog class
    const char* caption = "Fixture preview";
    while (*caption) *p++ = WORD(*caption++);
    *p++ = 0;
    HWND owner = *reinterpret_cast<HWND*>(b->hostWindowRef);
    Trace("owner=%s", owner && IsWindow(owner) ? "window" : "none");
    block = b;
    return DialogBoxIndirectParamA(self, t, owner, PreviewDlgProc, 0);
}

// False when the abort query asked to stop.
bool RunRows(HostFilterBlock* b) {
    const ParmRecord* record = OwnRecord();
    int width = RectWidth(&b->outArea), height = RectHeight(&b->outArea);
    int planes = b->outLastPlane - b->outFirstPlane + 1;
    char threads[16];
    ReadEnv(kThreadLimitVariable, threads, sizeof threads);
    Trace("continue area=%d,%d,%d,%d inStride=%d outStride=%d row=%d threads=%s", int(b->outArea.top),
          int(b->outArea.left), int(b->outArea.bottom), int(b->outArea.right), int(b->inStride), int(b->outStride),
          width * planes, threads);
    // "deaf": slow, and never asks whether to stop.
    if (ModeIs("deaf")) Sleep(30000);
    for (int y = 0; y < height; ++y) {
        // The query comes at row 0 and every tenth row, or at every row after a 30 ms pause in the
        // slow mode. It precedes the progress report, so a stopped run reports no further
        // progress.
        if (ModeIs("slow") || y % 10 == 0) {
            if (ModeIs("slow")) Sleep(30);
            // Only the low byte of the answer counts: 0x100 would let the run go on.
            if (b->abortQuery() & 0xFF) {
                Trace("aborted at row %d", y);
                return false;
            }
            b->progressReport(y, height);
        }
        const uint8_t* in = b->inPixels + y * b->inStride;
        uint8_t* out = b->outPixels + y * b->outStride;
        for (int x = 0; x < width; ++x)
            for (int p = 0; p < planes; ++p) {
                // Formulas go by the plane's number in the image, not by its place in the buffer:
                // with outFirstPlane 1, the first byte of a pixel uses formula[1].
                int plane = b->outFirstPlane + p;
                out[x * planes + p] = Compute(record->formula[plane], plane, in[x * planes + p], record);
            }
        if (ModeIs("overwrite") && y == 0) out[width * planes] = 0;
        if (ModeIs("crash") && y == height / 2) *static_cast<volatile int*>(nullptr) = 1;
    }
    return true;
}

// Start asks for the whole filter area at once, so one pass does all the work. The areas are
// emptied after a stopped run too, leaving no further request in the record.
int16_t Continue(HostFilterBlock* b) {
    bool done = RunRows(b);
    b->inArea = HostRect{0, 0, 0, 0};
    b->outArea = HostRect{0, 0, 0, 0};
    return done ? ResultDone : ResultCancelled;
}

int16_t Start(HostFilterBlock* b) {
    const ParmRecord* record = OwnRecord();
    if (!record) return ResultNoMemory;
    TraceRecord(record);
    if (ModeIs("cancel")) return ResultCancelled;
    if (dialogArmed && !record->isStandalone && RunPreviewDialog(b) != 1) {
        dialogArmed = false;
        return ResultCancelled;
    }
    dialogArmed = false;
    b->inArea = b->filterArea;
    b->outArea = b->filterArea;
    return ResultDone;
}

int16_t Prepare(HostFilterBlock* b) {
    int16_t last = (b->alphaFlagA && b->alphaFlagB && b->alphaFlagC) ? 3 : 2;
    // Asks for the fourth plane even when the alpha flags do not all announce one.
    if (ModeIs("badplanes")) last = 3;
    b->scratchBytes = 0x20000;
    b->inFirstPlane = 0;
    b->inLastPlane = last;
    b->outFirstPlane = 0;
    b->outLastPlane = last;
    Trace("prepare planeCount=%d alpha=%d,%d,%d filterArea=%d,%d,%d,%d hasMask=%d colorMode=%d", int(b->planeCount),
          int(b->alphaFlagA), int(b->alphaFlagB), int(b->alphaFlagC), int(b->filterArea.top),
          int(b->filterArea.left), int(b->filterArea.bottom), int(b->filterArea.right), int(b->hasMask),
          int(b->colorMode));
    return ResultDone;
}

int16_t About(HostAboutRecord* about) {
    const ParmRecord* record = OwnRecord();
    HWND owner = *reinterpret_cast<HWND*>(about->hostWindowRef);
    Trace("about owner=%s", owner && IsWindow(owner) ? "window" : "none");
    MessageBoxA(owner, "A filter module for the host tests.", record ? record->title : "Fixture", MB_OK);
    return ResultDone;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) self = instance;
    return TRUE;
}

extern "C" void __cdecl ENTRYPOINT1(int16_t selector, void* data, DataSlot* dataSlot,
                                                          int16_t* result) {
    ReadEnv("FIXTURE_MODE", mode, sizeof mode);
    // This mode returns the number behind the colon for whatever selector came, before the data or
    // the slot is touched: "result:-5" gives -5.
    if (std::strncmp(mode, "result:", 7) == 0) {
        char path[MAX_PATH];
        GetModuleFileNameA(self, path, sizeof path);
        Trace("module=%s", path);
        *result = int16_t(std::atoi(mode + 7));
        return;
    }
    if (*dataSlot == 0) *dataSlot = 1;
    Trace("selector=%d", int(selector));
    HostFilterBlock* b = static_cast<HostFilterBlock*>(data);
    switch (selector) {
    case SelAbout: *result = About(static_cast<HostAboutRecord*>(data)); break;
    // No dialog opens here; the call only arms the one that Start shows.
    case SelParameters: dialogArmed = true; *result = ResultDone; break;
    case SelPrepare: *result = Prepare(b); break;
    case SelStart: *result = Start(b); break;
    case SelContinue: *result = Continue(b); break;
    case SelFinish: *result = ResultDone; break;
    default: *result = ResultBadSelector; break;
    }
}
