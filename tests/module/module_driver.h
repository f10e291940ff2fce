// A test host for the real module: loads Corvella.qfl, lays out a host block
// with pixel buffers for the requested areas and records every host callback.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/host_block.h"

using EntryPointProc = void(__cdecl*)(int16_t selector, void* block, DataSlot* dataSlot,
                                      int16_t* result);

// An image of the test host: planes of a pixel interleaved, rows tight.
struct HostImage {
    int32_t width = 0, height = 0, planes = 0;
    std::vector<uint8_t> bytes;
};

// A buffer handed to the module for one requested area. Every byte that is
// not a requested pixel value (row padding and a tail) holds kGuardByte, so a
// write outside the area shows in GuardsIntact.
struct HostBuffer {
    HostRect area{};
    int32_t firstPlane = 0, lastPlane = -1;
    int32_t stride = 0;
    std::vector<uint8_t> bytes;
};

constexpr uint8_t kGuardByte = 0xA5;
constexpr int32_t kGuardTail = 64;

enum CallbackKind : int32_t { CallAbortQuery, CallProgressReport, CallAdvanceState, CallShowPixels };

struct CallbackEvent {
    CallbackKind kind;
    int32_t first, second;  // progress: done, total; show pixels: destination top, left
    uint32_t thread = 0;    // the thread that called
};

// What the module passed to the last showPixels call, copied during the call.
struct ShownPixels {
    PixelBufferDesc desc = {};
    MaskDesc maskDesc = {};      // what desc.mask pointed at, when it was not null
    int32_t sourceRect[4] = {};  // top, left, bottom, right
    std::vector<uint8_t> pixels; // rows of the source rectangle, tight
};

struct ModuleSession {
    void* module = nullptr;  // HMODULE
    EntryPointProc entry = nullptr;
    DataSlot dataSlot = 0;
    HostFilterBlock block{};
    HostAboutRecord about{};
    void* hostWindow = nullptr;  // the handle hostWindowRef and the about record lead to
    HostImage image;             // the host's image; continue results are written back
    HostImage mask;              // one plane; empty means a mask of zeros
    int32_t rowPadding = 13;     // bytes added to every buffer row, so stride faults show
    HostBuffer input, output, maskBuffer;
    std::vector<int32_t> abortAnswers;  // result of the n-th abortQuery; 0 beyond the list
    int16_t advanceAnswer = 0;          // result of advanceState; non-zero delivers nothing
    std::vector<CallbackEvent> events;
    ShownPixels shown;
    // Called inside abortQuery, before it answers; n counts the queries from 0.
    void (*onAbortQuery)(ModuleSession* session, int32_t n) = nullptr;
};

// Full path of Corvella.qfl beside the running test executable.
std::string DefaultModulePath();

// Loads the module and finds ENTRYPOINT1; false (with nothing loaded) on failure.
// The session's block is reset: callbacks installed, hostWindowRef set.
bool LoadModule(ModuleSession* session, const char* path = nullptr);
void UnloadModule(ModuleSession* session);

// A width x height image of `planes` planes with pseudo-random bytes from seed;
// filterArea becomes the whole image, planeCount the number of planes and the
// three alpha flags 1 for four planes, else 0.
void SetImage(ModuleSession* session, int32_t width, int32_t height, int32_t planes,
              uint32_t seed);

// Calls ENTRYPOINT1 with the selector and returns *result. As a host does, it
// passes the about record for selector 0, delivers the requested areas before
// continue and writes the output area back into the image after it.
int16_t CallSelector(ModuleSession* session, int16_t selector);

// One filter operation: parameters (if asked), prepare, start, continue until
// no area is requested, finish. Returns the first non-zero result, else 0.
int16_t RunOperation(ModuleSession* session, bool withParameters);

// Fills input, output and mask buffers for inArea, outArea and maskArea as
// requested, subsampled by the integer factors (image pixel = area pixel x factor,
// clamped to the image), and points the block's buffer fields at them.
void DeliverAreas(ModuleSession* session, int32_t factor, int32_t maskFactor);

// Value of plane p (counted from the buffer's first plane) of the pixel at
// column x, row y of the buffer's area.
uint8_t BufferByte(const HostBuffer& buffer, int32_t x, int32_t y, int32_t plane);
uint8_t ImageByte(const HostImage& image, int32_t x, int32_t y, int32_t plane);
bool GuardsIntact(const HostBuffer& buffer);

// The module's FilterState and working record, through the data slot (0 before the first call).
struct FilterState* SessionState(const ModuleSession* session);
