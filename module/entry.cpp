// ENTRYPOINT1: the state in the host's data slot, the working record, the
// current globals around each call and the six selector handlers.
#include "module/entry.h"

#include "compiler/compiler.h"
#include "engine/engine.h"
#include "platform/module_globals.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "ui/about_box.h"
#include "ui/editor_dialog.h"
#include "ui/small_dialog.h"

namespace {

// Routes each host call to a handler. The state and its parameter record are made when a call
// finds them missing and reused through the host's slot afterwards; three globals then carry them
// and the host's block to the handlers, which take no arguments and so rely on the entry point
// having set them. SelParameters fills the tables and raises the flag that makes the next SelStart
// open a dialog; SelStart sets the areas and prepares the run that SelContinue carries out.
constexpr int32_t kScratchBytes = 0x20000;

int16_t Dispatch(int16_t selector) {
    switch (selector) {
    case SelAbout: return DoAbout();
    case SelParameters: return DoParameters();
    case SelPrepare: return DoPrepare();
    case SelStart: return DoStart();
    case SelContinue: return DoContinue();
    case SelFinish: return DoFinish();
    default: return ResultBadSelector;
    }
}

}  // namespace

// Both early returns leave the no-memory code in *result and the globals untouched; a state
// already allocated stays in the slot.
extern "C" void __cdecl ENTRYPOINT1(int16_t selector, void* block, DataSlot* dataSlot, int16_t* result) {
    *result = ResultNoMemory;
    if (*dataSlot == 0) {
        *dataSlot = DataSlot(reinterpret_cast<uintptr_t>(NewPtr(kFilterStateSize)));
        if (*dataSlot == 0) return;
    }
    auto* state = reinterpret_cast<FilterState*>(uintptr_t(*dataSlot));
    if (!state->paramsRef) {
        // Not kept on failure: the next call tries again.
        state->paramsRef = static_cast<ParmRecord*>(LoadResourceCopy(FourCC("PARM"), IDR_PARM));
        if (!state->paramsRef) return;
    }
    currentBlock = static_cast<HostFilterBlock*>(block);
    currentState = state;
    currentParams = state->paramsRef;
    *result = Dispatch(selector);
    currentParams = nullptr;
    currentState = nullptr;
    currentBlock = nullptr;
}

int16_t DoAbout() {
    RunAboutBox();
    return ResultDone;
}

// The lookup tables are built here and nowhere else.
int16_t DoParameters() {
    currentState->showDialogNext = 1;
    BuildCosTable(currentState->cosTable);
    BuildAtanTable(currentState->atanTable);
    BuildMagTable(currentState->magTable);
    return ResultDone;
}

int16_t DoPrepare() {
    HostFilterBlock* block = currentBlock;
    block->scratchBytes = kScratchBytes;
    bool alpha = block->alphaFlagA != 0 && block->alphaFlagB != 0 && block->alphaFlagC != 0;
    block->inFirstPlane = 0;
    // Plane numbers are inclusive: 0 to 3 is four planes when all three flags are set, otherwise 0
    // to 2 is three.
    block->inLastPlane = alpha ? 3 : 2;
    block->outFirstPlane = block->inFirstPlane;
    block->outLastPlane = block->inLastPlane;
    return ResultDone;
}

int16_t DoStart() {
    int32_t go = 1;
    // One start uses the flag up: a later start without SelParameters before it compiles instead,
    // and go stays 1.
    if (currentState->showDialogNext != 0) {
        go = currentParams->isStandalone != 0 ? RunSmallDialog() : RunEditorDialog();
        currentState->showDialogNext = 0;
    } else {
        CompileAll();  // a formula that fails runs as compiled; the start goes on
    }
    if (go == 0) return ResultCancelled;
    HostFilterBlock* block = currentBlock;
    RectCopy(&block->inArea, &block->filterArea);
    RectCopy(&block->outArea, &block->filterArea);
    if (block->hasMask != 0 && block->isFloatingSel != 0) RectClear(&block->maskArea);
    PrepareRun();
    return ResultDone;
}

int16_t DoContinue() {
    int32_t done = RunPixels(1);
    // The areas are cleared after a cancelled run too; done only picks the result code.
    RectClear(&currentBlock->inArea);
    RectClear(&currentBlock->outArea);
    return done != 0 ? ResultDone : ResultCancelled;
}

int16_t DoFinish() { return ResultDone; }
