// The progress line of a set of images, redrawn in place under a lock that
// messages take as well.
#include "host/commands/batch_progress.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/exit_codes.h"

namespace {

// Keeps the counts of a running set and draws them as one console line that is rewritten in place.
// StartSetProgress must come first, because it creates the lock that the drawing and message
// functions enter. Counting uses atomic increments and takes no lock, while shownLine remembers
// what is on screen so that it can be skipped, padded over or erased.
CRITICAL_SECTION lock;
bool lockReady = false;
bool drawing = false;
int32_t totalImages = 0;
volatile long written = 0;
volatile long failed = 0;
LARGE_INTEGER started;
char shownLine[128];

double SecondsSinceStart() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - started.QuadPart) / double(frequency.QuadPart);
}

bool StderrIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// Under the lock.
void ClearLine() {
    if (!shownLine[0]) return;
    // Prints an empty string padded to the old line's length, so spaces cover it, then returns to
    // the first column.
    std::fprintf(stderr, "\r%*s\r", int(std::strlen(shownLine)), "");
    std::fflush(stderr);
    shownLine[0] = 0;
}

}  // namespace

void StartSetProgress(int32_t total, bool shown) {
    // The lock is created once and kept, so a later set can start again with fresh counts.
    if (!lockReady) InitializeCriticalSection(&lock);
    lockReady = true;
    drawing = shown && StderrIsConsole();
    totalImages = total;
    written = 0;
    failed = 0;
    shownLine[0] = 0;
    QueryPerformanceCounter(&started);
}

void CountSetImage(bool failure) {
    InterlockedIncrement(failure ? &failed : &written);
}

int32_t SetImagesWritten() { return int32_t(written); }

int32_t SetImagesFailed() { return int32_t(failed); }

void ShowSetProgress() {
    if (!drawing) return;
    int32_t done = int32_t(written), bad = int32_t(failed);
    char line[128];
    int length = std::snprintf(line, sizeof line, "%d/%d images", int(done + bad), int(totalImages));
    if (bad) length += std::snprintf(line + length, sizeof line - size_t(length), ", %d failed", int(bad));
    // Assumes the remaining images take as long as the average so far: 30 of 120 done in 45
    // seconds gives 45 * 90 / 30 = 135, shown as 2:15. With none done there is no average to use.
    if (done + bad > 0 && done + bad < totalImages) {
        double left = SecondsSinceStart() * double(totalImages - done - bad) / double(done + bad);
        int seconds = int(left + 0.5);
        std::snprintf(line + length, sizeof line - size_t(length), ", %d:%02d left", seconds / 60, seconds % 60);
    }
    EnterCriticalSection(&lock);
    if (std::strcmp(line, shownLine) != 0) {
        // Padded to the width of what it replaces.
        std::fprintf(stderr, "\r%-*s", int(std::strlen(shownLine)), line);
        std::fflush(stderr);
        std::snprintf(shownLine, sizeof shownLine, "%s", line);
    }
    LeaveCriticalSection(&lock);
}

void SetMessage(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The text is formatted before the lock is taken, so other threads wait only for the output.
    EnterCriticalSection(&lock);
    ClearLine();
    std::fprintf(stderr, "%s: %s\n", ProgramName(), text);
    std::fflush(stderr);
    LeaveCriticalSection(&lock);
}

double EndSetProgress() {
    EnterCriticalSection(&lock);
    ClearLine();
    drawing = false;
    LeaveCriticalSection(&lock);
    return SecondsSinceStart();
}
