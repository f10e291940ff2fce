// The one progress line of a set of images (done, failed, time left), and
// the set's messages, each on a line of its own above it. Counting and
// messages may come from any thread.
#pragma once

#include <cstdint>

// shown: the line is wanted; it is drawn only when standard error is a console.
void StartSetProgress(int32_t total, bool shown);
// One image of the set written, or failed.
void CountSetImage(bool failed);
int32_t SetImagesWritten();
int32_t SetImagesFailed();
// Redraws the line when its text changed.
void ShowSetProgress();
// "<program>: <text>" on standard error, the progress line cleared first.
void SetMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Clears the line for good; seconds since the start.
double EndSetProgress();
