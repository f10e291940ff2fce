// Stand-ins for the formula editor and the standalone filter dialog while
// they are not built yet: they say so and cancel the start. A made filter
// without a dialog needs neither and runs.
#include <windows.h>

#include "compiler/compiler.h"
#include "frame/module_globals.h"
#include "ui/editor_dialog.h"
#include "ui/small_dialog.h"

namespace {

int32_t SayNotAvailable(const char* text) {
    HWND owner = currentBlock && currentBlock->hostWindowRef ? static_cast<HWND>(*currentBlock->hostWindowRef)
                                                              : nullptr;
    MessageBoxA(owner, text, currentParams->title, MB_OK | MB_ICONINFORMATION);
    return 0;
}

}  // namespace

int32_t RunEditorDialog() {
    return SayNotAvailable("The formula editor is not available in this build of the module.");
}

int32_t RunSmallDialog() {
    CompileAll();
    if (currentParams->hasDialog == 0) return 1;
    return SayNotAvailable("The slider dialog of this filter is not available in this build of the module.");
}
