// A host that ends with the module's workers idle: it runs one filter
// operation on worker threads, then either returns from main (the process
// ends) or ends its own thread only ("end-thread"), so that the process ends
// when its last thread does. Exit code 0, or 1 when the run went wrong.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "records/filter_state.h"
#include "records/parm_record.h"
#include "tests/module/module_driver.h"
#include "tests/module/thread_count.h"

int main(int argc, char** argv) {
    const bool endThread = argc > 1 && std::strcmp(argv[1], "end-thread") == 0;
    ModuleSession s;
    if (!LoadModule(&s)) return 1;
    SetThreadLimit("4");
    SetImage(&s, 512, 256, 3, 7);
    const std::vector<uint8_t> input = s.image.bytes;
    if (CallSelector(&s, SelParameters) != 0) return 1;
    ParmRecord* record = SessionState(&s)->paramsRef;
    for (int32_t k = 0; k < kFormulaCount; ++k) std::snprintf(record->formula[k], kFormulaFieldSize, "255 - c");
    record->isStandalone = 1;
    record->hasDialog = 0;
    const ThreadCount before = ThreadsSoFar();
    if (RunOperation(&s, false) != 0 || ThreadsSince(before).started != 3) return 1;
    for (size_t i = 0; i < input.size(); i += 997)
        if (s.image.bytes[i] != uint8_t(255 - input[i])) return 1;
    if (endThread) ExitThread(0);
    return 0;
}
