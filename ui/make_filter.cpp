// MakeFilter: names, the overwrite question and the messages around the
// filter maker's copy.
#include "ui/make_filter.h"

#include <windows.h>

#include "files/filter_maker.h"
#include "platform/messages.h"
#include "platform/module_globals.h"
#include "platform/system_version.h"
#include "resources/resource_ids.h"

namespace {

constexpr uint32_t kAskYesNo = MB_YESNO | MB_ICONQUESTION;
constexpr uint32_t kTellError = MB_OK | MB_ICONERROR;
constexpr uint32_t kTellDone = MB_OK | MB_ICONINFORMATION;

}  // namespace

void MakeFilter() {
    ParmRecord* p = currentState->buildParamsRef;
    // Set before the copy, since WriteFilterModule is given this record. It stays set when the
    // user declines to replace the file.
    p->isStandalone = 1;

    char modulePath[kMakerPathSize] = "";
    DWORD length = GetModuleFileNameA(static_cast<HMODULE>(moduleInstance), modulePath, sizeof modulePath);
    // A return equal to the buffer size means a truncated path, which is dropped just like a
    // failed call's.
    if (length == 0 || length >= sizeof modulePath) modulePath[0] = 0;
    char folder[kMakerPathSize], target[kMakerPathSize], shown[kMakerPathSize];
    FolderOfPath(modulePath, folder);
    FilterFilePaths(folder, currentState->newFilterName, target, shown);

    // The question comes up only for an existing target; an answer other than Yes leaves the file
    // alone and shows no message.
    if (GetFileAttributesA(target) != INVALID_FILE_ATTRIBUTES &&
        AskUser(IDS_FILTER_EXISTS, shown, kAskYesNo) != IDYES)
        return;
    // target is the path written to, while shown is the form of it that the messages carry.
    switch (WriteFilterModule(modulePath, target, *p, nullptr)) {
    case MakeDone:
        AskUser(IDS_FILTER_CREATED, shown, kTellDone);
        break;
    case MakeCannotCreate:
    case MakeTargetExists:  // not asked for: the user agreed to replace
        AskUser(IsWindows95Family(GetVersion()) ? IDS_FILTER_CREATE_FAILED_SHARE : IDS_FILTER_CREATE_FAILED, shown, kTellError);
        break;
    case MakeCannotWrite:
        AskUser(IDS_FILTER_WRITE_FAILED, shown, kTellError);
        break;
    }
}
