// The preview's test for a waiting keystroke; the message stays queued.
#include <windows.h>

#include "platform/platform.h"

namespace {

// Under Wine a look at the queue costs about 80 us (it takes in the display's
// events first), more than a preview row of a short formula: between the
// looks a run asks for, the answer is the last look's for up to this long.
constexpr double kLookInterval = 0.001;

LARGE_INTEGER lastLook{};
int32_t lastAnswer = 0;

double SecondsSince(const LARGE_INTEGER& then) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - then.QuadPart) / double(frequency.QuadPart);
}

}  // namespace

int32_t KeystrokeWaiting(int32_t look) {
    if (look == 0 && lastAnswer == 0 && SecondsSince(lastLook) < kLookInterval) return 0;
    MSG message;
    lastAnswer = PeekMessageA(&message, nullptr, WM_CHAR, WM_CHAR, PM_NOREMOVE) ? 1 : 0;
    QueryPerformanceCounter(&lastLook);
    return lastAnswer;
}
