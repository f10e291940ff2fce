// The preview's speed in the real editor, drawn by the real host: for each
// formula of a benchmark list, the editor opens over a 300 x 300 image (the
// host subsamples it by 2 into the 150 x 150 inset preview area) and the
// redraw that an applied slider change asks for (PrepareRun, the preview
// run, the host's showPixels) is timed: the applied change less a move that
// only rewrites the value label. Then a click switches the preview to the
// image at full size, timed until the host has drawn it, and its redraws
// are timed the same way. Then keystrokes arrive every 10 ms
// for two seconds and the redraws they cause are counted: typing only marks
// the texts, and the editor's 250 ms tick recompiles and redraws at most once.
//   preview_bench.exe LIST [REDRAWS [WIDTHxHEIGHT]]      (needs a display)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/session/callbacks.h"
#include "host/file_io.h"
#include "host/session/host_session.h"
#include "hostkit/slider.h"

namespace {

constexpr int32_t kSide = 300;  // the image's width and height unless given
constexpr int kTypingMs = 2000, kKeystrokeMs = 10;
constexpr int kSliderId = 1007, kFormulaId = 1000, kPreviewFrameId = 1027;
constexpr uint16_t kApplyCode = 0x7FFE, kMoveCode = 1;

struct Entry {
    std::string name, formula;
};

std::vector<Entry> ReadList(const char* path) {
    std::vector<Entry> entries;
    FILE* file = std::fopen(path, "r");
    if (!file) return entries;
    char line[2048];
    while (std::fgets(line, sizeof line, file)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.empty() || text[0] == '#') continue;
        size_t space = text.find_first_of(" \t");
        if (space == std::string::npos) continue;
        size_t start = text.find_first_not_of(" \t", space);
        entries.push_back({text.substr(0, space), text.substr(start)});
    }
    std::fclose(file);
    return entries;
}

double Now() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return double(count.QuadPart) / double(frequency.QuadPart);
}

volatile long draws = 0;
double drawSeconds = 0;  // inside the host's showPixels, on the host's thread

void __cdecl CountedShowPixels(const void* desc, const void* source, int32_t top, int32_t left, void* dc) {
    double start = Now();
    ShowPixelsCallback(desc, source, top, left, dc);
    drawSeconds = Now() - start;
    InterlockedIncrement(&draws);
}

BOOL CALLBACK FindDialog(HWND window, LPARAM data) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    if (process != GetCurrentProcessId() || !IsWindowVisible(window) || std::strcmp(name, "#32770") != 0) return TRUE;
    *reinterpret_cast<HWND*>(data) = window;
    return FALSE;
}

struct Redraws {
    double best = 0, median = 0;
    double hostMedian = 0;  // of that, in the host's drawing
    bool ok = false;
};

struct Figures {
    Redraws scaled, fullSize;
    double switchMs = 0;  // from the click on the preview to the first drawing at full size
    long typingDraws = 0;
    bool ok = false;
};

// An applied change redraws the preview; a move only rewrites the value
// label. The difference of the two is the redraw.
Redraws TimeRedraws(HWND dialog, int redraws) {
    UINT message = RegisterWindowMessageA(kSliderMessageName);
    std::vector<double> applied, moved, host;
    for (int i = 0; i < redraws; ++i) {
        for (uint16_t code : {kApplyCode, kMoveCode}) {
            long before = draws;
            double start = Now();
            SendMessageA(dialog, message, MAKEWPARAM(kSliderId, 0), MAKELPARAM(i % 256, code));
            double took = Now() - start;
            if (code == kMoveCode) {
                moved.push_back(took);
            } else if (draws > before) {
                applied.push_back(took);
                host.push_back(drawSeconds);
            }
        }
    }
    Redraws figures;
    if (applied.size() != size_t(redraws)) return figures;
    for (auto* list : {&applied, &moved, &host}) std::sort(list->begin(), list->end());
    size_t middle = size_t(redraws) / 2;
    figures.best = (applied.front() - moved.front()) * 1000;
    figures.median = (applied[middle] - moved[middle]) * 1000;
    figures.hostMedian = host[middle] * 1000;
    figures.ok = true;
    return figures;
}

// A click in the middle of the preview, as the dialog gets it; the time
// until the host has drawn what it switched to, in ms, or -1.
double ClickPreview(HWND dialog) {
    RECT frame;
    GetWindowRect(GetDlgItem(dialog, kPreviewFrameId), &frame);
    POINT centre{(frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2};
    ScreenToClient(dialog, &centre);
    long before = draws;
    double start = Now();
    SendMessageA(dialog, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(centre.x, centre.y));
    SendMessageA(dialog, WM_LBUTTONUP, 0, MAKELPARAM(centre.x, centre.y));
    while (draws == before && Now() - start < 5) Sleep(0);
    return draws > before ? (Now() - start) * 1000 : -1;
}

// Runs on a thread of its own while the editor's modal loop runs the host's.
void Measure(int redraws, Figures* figures) {
    HWND dialog = nullptr;
    for (int i = 0; i < 1000 && !dialog; ++i) {
        EnumWindows(FindDialog, LPARAM(&dialog));
        if (!dialog) Sleep(10);
    }
    if (!dialog) return;
    DWORD_PTR ignored;
    SendMessageTimeoutA(dialog, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);  // initialised
    figures->scaled = TimeRedraws(dialog, redraws);
    figures->switchMs = ClickPreview(dialog);
    figures->fullSize = TimeRedraws(dialog, redraws);
    bool back = ClickPreview(dialog) >= 0;
    figures->ok = figures->scaled.ok && figures->fullSize.ok && figures->switchMs >= 0 && back;
    // Keystrokes into the G formula, which then recompiles at the ticks.
    HWND edit = GetDlgItem(dialog, kFormulaId + 1);
    SendMessageA(edit, EM_SETSEL, WPARAM(-1), -1);
    Sleep(300);
    long before = draws;
    for (int elapsed = 0; elapsed < kTypingMs; elapsed += kKeystrokeMs) {
        PostMessageA(edit, WM_CHAR, elapsed % 20 ? '+' : '1', 1);
        Sleep(kKeystrokeMs);
    }
    figures->typingDraws = draws - before;
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: preview_bench LIST [REDRAWS]\n");
        return 2;
    }
    int redraws = argc > 2 ? std::atoi(argv[2]) : 200;
    int32_t width = kSide, height = kSide;
    if (argc > 3 && (std::sscanf(argv[3], "%dx%d", &width, &height) != 2 || width < 1 || height < 1 ||
                     width > 30000 || height > 30000)) {
        std::fprintf(stderr, "preview_bench: an image size is WIDTHxHEIGHT, each 1..30000\n");
        return 2;
    }
    std::vector<Entry> entries = ReadList(argv[1]);
    if (entries.empty()) {
        std::fprintf(stderr, "preview_bench: no formulas in %s\n", argv[1]);
        return 2;
    }
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 7919) >> 3);
    Image image{width, height, 3, pixels.data()};
    char module[MAX_PATH];
    ModulePathOrDefault(nullptr, module, sizeof module);
    std::printf("%-8s %14s %16s %14s %16s %14s %16s\n", "formula", "redraw best ms", "redraw median ms",
                "of it, host ms", "redraws typing", "1:1 switch ms", "1:1 redraw med ms");
    int failures = 0;
    for (const Entry& entry : entries) {
        static HostSession session;
        char reason[512];
        if (OpenSession(&session, module, "preview bench", &image, reason, sizeof reason) != 0) {
            std::fprintf(stderr, "preview_bench: %s\n", reason);
            return 4;
        }
        session.quiet = true;
        SetUpBlock(&session, &image, HostRect{0, 0, int16_t(height), int16_t(width)}, false);
        session.block.showPixels = CountedShowPixels;
        RunOverrides values;
        for (int i = 0; i < kFormulaCount; ++i) values.formula[i] = i < 3 ? entry.formula.c_str() : nullptr;
        for (int32_t& v : values.slider) v = -1;
        session.startValues = &values;
        Figures figures;
        std::thread measure(Measure, redraws, &figures);
        RunFilterProtocol(&session, reason, sizeof reason);
        measure.join();
        CloseSession(&session);
        if (!figures.ok) {
            std::printf("%-8s %10s\n", entry.name.c_str(), "failed");
            ++failures;
            continue;
        }
        std::printf("%-8s %14.3f %16.3f %14.3f %16ld %14.3f %16.3f\n", entry.name.c_str(), figures.scaled.best,
                    figures.scaled.median, figures.scaled.hostMedian, figures.typingDraws, figures.switchMs,
                    figures.fullSize.median);
        std::fflush(stdout);
    }
    std::printf("(a %d x %d image; %d redraws each of the preview, an applied slider change less a move only; then\n"
                " keystrokes every %d ms for %d ms, at most one redraw for each of the editor's 250 ms ticks;\n"
                " 1:1: a click on the preview until the host has drawn the crop at full size, which the\n"
                " host delivers unscaled, then as many redraws of it)\n",
                width, height, redraws, kKeystrokeMs, kTypingMs);
    return failures ? 1 : 0;
}
