// Test-only lister of compiled routines: an exact cover of the bytes by
// templates, found by a memoised search; a greedy walk marks stray bytes.
#include "code_listing.h"

#include <algorithm>
#include <cstring>

#include "compiler/tables.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kValueBytes = 4;  // "number" is followed by its 32-bit value

// Cover and Greedy both work on this state. `names` doubles as the path of the search: it grows as
// templates are accepted and shrinks as they are given up. `dead` has length + 1 entries, one for
// each position including the end.
struct Walker {
    const std::vector<TemplateEntry>* templates;  // longest first
    const uint8_t* code;
    int32_t length;
    std::vector<char> dead;  // positions from which no exact cover exists
    std::vector<std::string> names;
};

bool Matches(const Walker& w, const TemplateEntry& t, int32_t at) {
    int32_t size = int32_t(t.code.size());
    if (size == 0 || at + size > w.length) return false;
    if (std::memcmp(w.code + at, t.code.data(), size_t(size)) != 0) return false;
    // Without room for the four value bytes a "number" does not match, and Named relies on this
    // when it reads them past the template's code.
    return t.name != "number" || at + size + kValueBytes <= w.length;
}

std::string Named(const Walker& w, const TemplateEntry& t, int32_t at) {
    if (t.name != "number") return t.name;
    const uint8_t* v = w.code + at + t.code.size();
    // The value is little-endian, so the bytes FE FF FF FF list as number(-2).
    int32_t value = int32_t(uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24);
    return "number(" + std::to_string(value) + ")";
}

int32_t Step(const TemplateEntry& t) {
    return int32_t(t.code.size()) + (t.name == "number" ? kValueBytes : 0);
}

// Depth-first search, one recursion level per template. On success `names` holds the whole cover;
// on failure it is as it was on entry. An empty routine succeeds at once with no names.
bool Cover(Walker* w, int32_t at) {
    if (at == w->length) return true;
    if (w->dead[size_t(at)]) return false;
    for (const TemplateEntry& t : *w->templates) {
        if (!Matches(*w, t, at)) continue;
        w->names.push_back(Named(*w, t, at));
        if (Cover(w, at + Step(t))) return true;
        w->names.pop_back();
    }
    // Marking the position keeps a later path that reaches it from trying the same templates
    // again.
    w->dead[size_t(at)] = 1;
    return false;
}

void Greedy(Walker* w) {
    for (int32_t at = 0; at < w->length;) {
        auto t = std::find_if(w->templates->begin(), w->templates->end(),
                              [&](const TemplateEntry& e) { return Matches(*w, e, at); });
        // The first match is the longest, because ListCode sorts by size.
        if (t != w->templates->end()) {
            w->names.push_back(Named(*w, *t, at));
            at += Step(*t);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "#%02X", w->code[at]);
            w->names.push_back(hex);
            ++at;
        }
    }
}

}  // namespace

std::vector<TemplateEntry> LoadTemplates() {
    std::vector<TemplateEntry> out;
    auto* table = static_cast<uint8_t*>(LoadResourceCopy(FourCC("OPER"), kTableId));
    if (!table) return out;
    for (const uint8_t* e = table; e[0] != 0;) {
        // Bytes 8 and 9 hold the code size as a signed 16-bit number; a negative one ends the
        // walk.
        int32_t size = int16_t(uint16_t(e[8] | e[9] << 8));
        if (size < 0) break;
        TemplateEntry t;
        t.name.assign(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), kTableNameSize));
        t.code.assign(e + kOperHeaderSize, e + kOperHeaderSize + size);
        t.offset = int32_t(e - table);
        out.push_back(std::move(t));
        e += kOperHeaderSize + size;
    }
    DisposPtr(table);
    return out;
}

std::string ListCode(const uint8_t* code, int32_t length) {
    const std::vector<TemplateEntry> templates = [] {
        std::vector<TemplateEntry> t = LoadTemplates();
        // The stable sort keeps stored order among templates of equal size, so the listing does
        // not vary between runs.
        std::stable_sort(t.begin(), t.end(), [](const TemplateEntry& a, const TemplateEntry& b) {
            return a.code.size() > b.code.size();
        });
        return t;
    }();
    Walker w{&templates, code, length, std::vector<char>(size_t(length) + 1, 0), {}};
    if (!Cover(&w, 0)) {
        w.names.clear();
        Greedy(&w);
    }
    std::string out;
    for (const std::string& name : w.names) out += (out.empty() ? "" : " ") + name;
    return out;
}
