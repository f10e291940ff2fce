// One loaded filter module and the host side of the selector protocol: the
// parameter block, the pixel buffers of the requested areas, the data slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/host_block.h"
#include "host/session/area_delivery.h"
#include "host/images/image_file.h"
#include "host/session/run_copy.h"

using EntryPointProc = void(__cdecl*)(int16_t selector, void* block, DataSlot* dataSlot, int16_t* result);

// The host's colour mode of RGB images, passed on to showPixels unchanged.
constexpr int16_t kColorModeRgb = 3;
struct HostSession {
    void* module;            // HMODULE
    EntryPointProc entry;
    DataSlot dataSlot;
    HostFilterBlock block;
    HostAboutRecord about;
    void* hostWindow;        // HWND that hostWindowRef leads to
    Image* image;
    HostRect selection;      // the filter area; pixels outside it stay
    AreaBuffer in;
    AreaBuffer out;
    AreaBuffer mask;
    bool quiet;
    // A repeat of the last filter on the loaded module, as for the later
    // images of a set: no parameters selector, so the module keeps its
    // tables and shows no dialog, and start runs with what it holds.
    bool repeat;
    // Formulas and sliders the module's working record takes after the
    // parameters selector, where its dialog finds them; null: none.
    const RunOverrides* startValues;
    char fault[512];         // why the last advanceState failed, for the user
    double continueSeconds;  // time spent inside the continue selectors of the last run
};

// The session whose callbacks are live; one selector call at a time.
extern HostSession* activeSession;
// Runs when the module crashes, before the process ends (removes a run copy).
extern void (*crashCleanup)();

// Clears the session and loads the module (its own folder first for the
// libraries it imports), finding ENTRYPOINT1; with a windowTitle it also
// opens the host window, showing `shown` (may be null), as the owner of the
// module's dialogs. Returns an exit code; on failure `reason` says why and
// nothing stays open. Messages name the module as shownPath when given (the
// user's file, for a run copy), else as modulePath.
int OpenSession(HostSession* session, const char* modulePath, const char* windowTitle, const Image* shown,
                char* reason, size_t reasonSize, const char* shownPath = nullptr);
// Frees the buffers, unloads the module and closes the window.
void CloseSession(HostSession* session);

// Fills the parameter block for the image and the selection.
void SetUpBlock(HostSession* session, Image* image, const HostRect& selection, bool hasSelection);

// Calls one selector; returns the module's result code.
int16_t CallSelector(HostSession* session, int16_t selector, void* block);

// Parameters, prepare, start, continue (while the module requests areas),
// finish. The filtered pixels end up in the image. Returns an exit code and
// on failure a message line.
int RunFilterProtocol(HostSession* session, char* message, size_t messageSize);
// The about selector with the about record.
int RunAboutSelector(HostSession* session, char* message, size_t messageSize);

// Limits the worker threads of the module's full runs in this process to
// count (the module reads the limit from the environment at each run); 0
// leaves the module's default, every core.
void LimitModuleThreads(int32_t count);

// What a negative result code means, for the message line.
const char* ResultMeaning(int16_t result);
