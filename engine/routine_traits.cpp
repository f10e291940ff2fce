// The traits of the routines last compiled into the code buffers, with a copy
// of their bytes: a buffer vouches for its traits only while it holds them.
#include "engine/routine_traits.h"

#include <cstring>

#include "records/filter_state.h"

namespace {

struct RecordedRoutine {
    int32_t length;  // 0: nothing recorded
    RoutineTraits traits;
    uint8_t code[kCodeBufferSize];
};

RecordedRoutine recorded[kFormulaCount];

}  // namespace

void RecordRoutineTraits(int32_t formula, const uint8_t* code, int32_t length, const RoutineTraits& traits) {
    if (formula < 0 || formula >= kFormulaCount) return;
    RecordedRoutine& r = recorded[formula];
    r.length = length > 0 && length <= kCodeBufferSize ? length : 0;
    r.traits = traits;
    if (r.length) std::memcpy(r.code, code, size_t(r.length));
}

bool RoutineTraitsOf(int32_t formula, const uint8_t* buffer, RoutineTraits* traits) {
    if (formula < 0 || formula >= kFormulaCount) return false;
    const RecordedRoutine& r = recorded[formula];
    if (r.length == 0 || std::memcmp(r.code, buffer, size_t(r.length)) != 0) return false;
    *traits = r.traits;
    return true;
}
