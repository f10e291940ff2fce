// A one-line progress bar, redrawn in place only when its percentage changes.
#include "host/session/progress.h"

#include <windows.h>

#include <cstdio>

namespace {

// Draws a text bar on stderr from two shared variables: whether it is enabled and the percentage
// last shown. StartProgress sets both, ShowProgress redraws, and EndProgress wipes the line and
// forgets the percentage.
constexpr int kBarWidth = 40;

bool enabled = false;
int shownPercent = -1;

bool StderrIsTerminal() {
    // GetConsoleMode fails for a file or a pipe, which keeps bar characters out of redirected
    // output.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace

void StartProgress(bool wanted) {
    enabled = wanted && StderrIsTerminal();
    shownPercent = -1;
}

void ShowProgress(int32_t done, int32_t total) {
    if (!enabled || total <= 0) return;
    if (done < 0) done = 0;
    if (done > total) done = total;
    // 64 bits keep done * 100 from overflowing. 1 of 3 gives 33 percent, and then 33 * 40 / 100 =
    // 13 filled places.
    int percent = int(int64_t(done) * 100 / total);
    if (percent == shownPercent) return;
    shownPercent = percent;
    char bar[kBarWidth + 1];
    int filled = percent * kBarWidth / 100;
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = 0;
    std::fprintf(stderr, "\r[%s] %3d%%", bar, percent);
    std::fflush(stderr);
}

void EndProgress() {
    if (enabled && shownPercent >= 0) {
        // The bar line is 47 characters wide, so 48 blanks cover it.
        std::fprintf(stderr, "\r%*s\r", kBarWidth + 8, "");
        std::fflush(stderr);
    }
    shownPercent = -1;
}
