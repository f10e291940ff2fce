// Expanding the inputs of a batch apply and naming their outputs.
#include "host/commands/batch_inputs.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "host/commands/command_line.h"
#include "host/exit_codes.h"
#include "host/file_io.h"
#include "host/images/image_file.h"
#include "host/wide_text.h"

namespace {

// Turns the arguments of a batch into a plan of input and output paths, and refuses a plan whose
// files would collide. ExpandInputs comes first: it lists folders and patterns, appends a path for
// each name found, then drops files reached twice. PlanOutputs works on that finished list,
// derives an output path from each input and compares the outputs with one another and with the
// inputs. Both comparisons rest on file keys, which hold a normalised path and, for an existing
// file, its identity on disk. The plan owns its path strings, and FreePlan releases them.
constexpr const char* kImageExtensions[] = {".png", ".jpg", ".jpeg", ".bmp", ".tga"};

// The plan frees its paths with free, so a plain argument is copied rather than stored. Null when
// memory runs out, which Append turns into a failure.
char* CopyOf(const char* text) {
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool HasWildcard(const char* text) {
    return std::strpbrk(text, "*?") != nullptr;
}

// The extension of a file name, from its last dot ("" when it has none; a
// name that starts with its only dot has none).
const char* ExtensionOf(const char* name) {
    // The result points into name itself, so callers can subtract the two to get the length of the
    // stem. "a.b.png" gives ".png", while ".png" gives the empty string at its end.
    const char* dot = std::strrchr(name, '.');
    return dot && dot != name ? dot : name + std::strlen(name);
}

// Folds A to Z only, so other letters must match exactly. The loop stops at the end of the shorter
// text, and the last comparison then rejects a mere prefix: "tif" against "tiff" ends as 0 against
// 'f'.
bool SameText(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? char(*a - 'A' + 'a') : *a;
        char y = *b >= 'A' && *b <= 'Z' ? char(*b - 'A' + 'a') : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

bool IsImageName(const char* name) {
    for (const char* extension : kImageExtensions)
        if (SameText(ExtensionOf(name), extension)) return true;
    return false;
}

// * any run of characters, ? one; letters match in either case, as the
// system's own file name patterns do, but on the long name only.
bool WildcardMatch(const wchar_t* pattern, const wchar_t* name) {
    // Matching remembers the last star and where its run was assumed to end. On a mismatch the run
    // grows by one character and the rest of the pattern is tried again, so there is no recursion.
    // With "*ab" and "aab", the star first takes nothing, 'b' fails against the second 'a', the
    // star then takes one 'a', and "ab" matches.
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (*name) {
        if (*pattern == L'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == L'?' || (*pattern && std::towlower(*pattern) == std::towlower(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') ++pattern;
    return *pattern == 0;
}

// Takes ownership of input, even on failure, when it is freed here. A null input counts as out of
// memory, so callers can pass the result of an allocation straight in. Room grows 64, 128, 256 and
// so on, with the capacity kept by the caller, since BatchPlan has no field for it.
bool Append(BatchPlan* plan, int* capacity, char* input) {
    if (!input) return false;
    if (plan->count == *capacity) {
        int grown = *capacity ? *capacity * 2 : 64;
        auto* items = static_cast<BatchItem*>(std::realloc(plan->items, sizeof(BatchItem) * size_t(grown)));
        if (!items) {
            std::free(input);
            return false;
        }
        // Stored only after realloc succeeds: on failure the old array is still valid and FreePlan
        // must be able to reach it.
        plan->items = items;
        *capacity = grown;
    }
    plan->items[plan->count++] = BatchItem{input, nullptr};
    return true;
}

// folder + name, with a separator of the folder's kind between them.
char* Joined(const char* folder, size_t folderLength, const char* name) {
    // An empty folder counts as separated, so a bare name stays relative instead of becoming a
    // path from the root. A backslash is added only when the folder has backslashes and no slash:
    // "a\b" and "c.png" give "a\b\c.png", but "a" gives "a/c.png".
    bool separated = folderLength == 0 || IsSeparator(folder[folderLength - 1]);
    char separator = std::memchr(folder, '\\', folderLength) && !std::memchr(folder, '/', folderLength) ? '\\' : '/';
    size_t nameLength = std::strlen(name);
    char* path = static_cast<char*>(std::malloc(folderLength + 1 + nameLength + 1));
    if (!path) return nullptr;
    std::memcpy(path, folder, folderLength);
    size_t at = folderLength;
    if (!separated) path[at++] = separator;
    std::memcpy(path + at, name, nameLength + 1);
    return path;
}

// Owns both the array and each name in it; FreeNames releases them and leaves an empty list.
struct NameList {
    wchar_t** names;
    int count;
    int capacity;
};

// qsort passes pointers to the elements, which are themselves pointers, hence the extra level.
// Ignoring case gives a steady order whatever order the file system lists in.
int CompareNames(const void* a, const void* b) {
    return _wcsicmp(*static_cast<wchar_t* const*>(a), *static_cast<wchar_t* const*>(b));
}

void FreeNames(NameList* list) {
    for (int i = 0; i < list->count; ++i) std::free(list->names[i]);
    std::free(list->names);
    *list = NameList{nullptr, 0, 0};
}

// The files of a folder whose names `keep` accepts, sorted by name. False
// when memory runs out.
bool ListFiles(const WidePath& search, bool (*keep)(const wchar_t* name, const void* context), const void* context,
               NameList* list) {
    *list = NameList{nullptr, 0, 0};
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(search.text, &found);
    // A search that finds nothing, or cannot start, counts as an empty list and not as a memory
    // failure; the callers then report that no file was found.
    if (find == INVALID_HANDLE_VALUE) return true;
    bool ok = true;
    do {
        // In a do-while loop, continue goes to the condition, so a skipped entry still moves on to
        // the next one.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (!keep(found.cFileName, context)) continue;
        if (list->count == list->capacity) {
            int grown = list->capacity ? list->capacity * 2 : 64;
            auto* names = static_cast<wchar_t**>(std::realloc(list->names, sizeof(wchar_t*) * size_t(grown)));
            if (!names) {
                ok = false;
                break;
            }
            list->names = names;
            list->capacity = grown;
        }
        // The name must be copied, because the next FindNextFileW call overwrites found.
        wchar_t* name = _wcsdup(found.cFileName);
        if (!name) {
            ok = false;
            break;
        }
        list->names[list->count++] = name;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    if (ok) std::qsort(list->names, size_t(list->count), sizeof(wchar_t*), CompareNames);
    return ok;
}

bool KeepImage(const wchar_t* name, const void*) {
    // A found name has at most 259 UTF-16 units, each taking at most 3 bytes in UTF-8, so 1024
    // bytes are enough.
    char utf8[1024];
    return ToUtf8(name, utf8, sizeof utf8) && IsImageName(utf8);
}

// The system search also tests short 8.3 names, so "*.tif" can return "a.tiff" through its short
// form. Matching the long name again drops such files.
bool KeepMatch(const wchar_t* name, const void* pattern) {
    return WildcardMatch(static_cast<const wchar_t*>(pattern), name);
}

// The listed names under folder (as given: its first folderLength bytes).
int AppendListed(const NameList& list, const char* folder, size_t folderLength, BatchPlan* plan, int* capacity) {
    for (int i = 0; i < list.count; ++i) {
        char name[1024];
        if (!ToUtf8(list.names[i], name, sizeof name)) continue;
        if (!Append(plan, capacity, Joined(folder, folderLength, name)))
            return Fail(ExitFileError, "out of memory for the list of images");
    }
    return ExitDone;
}

int ExpandFolder(const char* folder, BatchPlan* plan, int* capacity) {
    // Lists everything in the folder and leaves the choice to KeepImage, since one search pattern
    // cannot name several extensions.
    char* pattern = Joined(folder, std::strlen(folder), "*");
    WidePath search;
    bool wide = pattern && ToWide(pattern, &search);
    std::free(pattern);
    if (!wide) return Fail(ExitUsage, "the folder name '%s' is too long", folder);
    NameList list;
    if (!ListFiles(search, KeepImage, nullptr, &list)) {
        // Names gathered before memory ran out are still in the list, so it is freed on this path
        // too.
        FreeNames(&list);
        return Fail(ExitFileError, "out of memory for the list of images");
    }
    int code = list.count ? AppendListed(list, folder, std::strlen(folder), plan, capacity)
                          : Fail(ExitUsage, "the folder '%s' holds no PNG, JPEG, BMP or TGA image", folder);
    FreeNames(&list);
    return code;
}

int ExpandPattern(const char* pattern, BatchPlan* plan, int* capacity) {
    const char* name = FileNamePart(pattern);
    // The folder part keeps its trailing separator, so Joined adds none and the results begin
    // exactly as the user typed them.
    size_t folderLength = size_t(name - pattern);
    for (size_t i = 0; i < folderLength; ++i)
        if (pattern[i] == '*' || pattern[i] == '?')
            return Fail(ExitUsage, "'%s': wildcards are taken in the file name only, not in its folders", pattern);
    WidePath search, namePattern;
    if (!ToWide(pattern, &search) || !ToWide(name, &namePattern))
        return Fail(ExitUsage, "the pattern '%s' is too long", pattern);
    NameList list;
    if (!ListFiles(search, KeepMatch, namePattern.text, &list)) {
        FreeNames(&list);
        return Fail(ExitFileError, "out of memory for the list of images");
    }
    int code = list.count ? AppendListed(list, pattern, folderLength, plan, capacity)
                          : Fail(ExitUsage, "no file matches '%s'", pattern);
    FreeNames(&list);
    return code;
}

// Where a path leads, for comparing files named in different ways: the
// full path in lower case, and for a file that exists its volume and index.
struct FileKey {
    wchar_t* path;
    // The volume and index below mean something only when this is true.
    bool exists;
    uint32_t volume;
    uint32_t indexHigh;
    uint32_t indexLow;
    // Position in the plan, by which a key leads back to its item after sorting.
    int item;
};

// Fails when the path cannot be converted, made absolute or copied. A file that does not exist is
// no failure, as outputs often do not exist yet; its key then has a path alone.
bool MakeKey(const char* path, int item, FileKey* key) {
    *key = FileKey{nullptr, false, 0, 0, 0, item};
    WidePath wide, full;
    if (!ToWide(path, &wide)) return false;
    // When the buffer is too small, the call returns the size it needs instead of the length
    // written, so a large result means full.text cannot be used.
    DWORD length = GetFullPathNameW(wide.text, DWORD(kWidePathSize), full.text, nullptr);
    if (length == 0 || length >= kWidePathSize) return false;
    for (wchar_t* c = full.text; *c; ++c) *c = wchar_t(std::towlower(*c));
    key->path = _wcsdup(full.text);
    if (!key->path) return false;
    // Access 0 asks for the file's attributes without reading its data, and full sharing lets
    // others keep it open. The backup flag is what allows a folder to be opened as well.
    HANDLE file = CreateFileW(wide.text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return true;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info)) {
        key->exists = true;
        key->volume = info.dwVolumeSerialNumber;
        key->indexHigh = info.nFileIndexHigh;
        key->indexLow = info.nFileIndexLow;
    }
    CloseHandle(file);
    return true;
}

// Both exist and are one file (their paths are compared apart).
bool SameIdentity(const FileKey& a, const FileKey& b) {
    return a.exists && b.exists && a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

int ComparePaths(const void* a, const void* b) {
    const FileKey* x = static_cast<const FileKey*>(a);
    const FileKey* y = static_cast<const FileKey*>(b);
    int order = std::wcscmp(x->path, y->path);
    // Equal paths are ordered by item, so the earliest item comes first among them.
    // DropRepeatedInputs and the search in CheckOutputs both depend on this.
    return order ? order : x->item - y->item;
}

void FreeKeys(FileKey* keys, int count) {
    if (!keys) return;
    for (int i = 0; i < count; ++i) std::free(keys[i].path);
    std::free(keys);
}

// Keys for the inputs (or outputs) of every item; null when memory or a
// path fails, with the error printed.
FileKey* KeysOf(const BatchPlan& plan, bool outputs) {
    // At least one element is requested, so that an empty plan does not get a null that looks like
    // a failure.
    auto* keys = static_cast<FileKey*>(std::calloc(size_t(plan.count) ? size_t(plan.count) : 1, sizeof(FileKey)));
    if (!keys) {
        Fail(ExitFileError, "out of memory for the list of images");
        return nullptr;
    }
    for (int i = 0; i < plan.count; ++i) {
        const char* path = outputs ? plan.items[i].output : plan.items[i].input;
        if (!MakeKey(path, i, &keys[i])) {
            Fail(ExitUsage, "the path '%s' is too long", path);
            // The key that failed is included: MakeKey cleared it first, so its path is null or
            // its own allocation.
            FreeKeys(keys, i + 1);
            return nullptr;
        }
    }
    return keys;
}

// The same file named twice (as itself, through a folder or a pattern) is
// taken once, where it first appears.
int DropRepeatedInputs(BatchPlan* plan) {
    FileKey* keys = KeysOf(*plan, false);
    if (!keys) return ExitUsage;
    bool* repeated = static_cast<bool*>(std::calloc(size_t(plan->count) + 1, sizeof(bool)));
    if (!repeated) {
        FreeKeys(keys, plan->count);
        return Fail(ExitFileError, "out of memory for the list of images");
    }
    // Afterwards equal paths are neighbours with the lowest item first, so marking each key that
    // equals the one before it spares the first appearance. Paths of items 4, 1 and 7 sort as 1,
    // 4, 7, and 4 and 7 are marked.
    std::qsort(keys, size_t(plan->count), sizeof(FileKey), ComparePaths);
    for (int i = 1; i < plan->count; ++i)
        if (std::wcscmp(keys[i].path, keys[i - 1].path) == 0) repeated[keys[i].item] = true;
    // Names that differ but lead to one file (links, case): rare, and few
    // exist, so each existing file is compared with the others.
    for (int i = 0; i < plan->count; ++i)
        for (int j = i + 1; keys[i].exists && j < plan->count; ++j)
            if (SameIdentity(keys[i], keys[j]))
                repeated[keys[i].item > keys[j].item ? keys[i].item : keys[j].item] = true;
    // Items move down in place, which keeps their order; kept never passes i, so no unread item is
    // overwritten. The old count is saved because the keys still number that many.
    int kept = 0, count = plan->count;
    for (int i = 0; i < count; ++i) {
        if (repeated[i]) std::free(plan->items[i].input);
        else plan->items[kept++] = plan->items[i];
    }
    plan->count = kept;
    std::free(repeated);
    FreeKeys(keys, count);
    return ExitDone;
}

// The extension an output takes: --format's, or the input's own where it
// can be written, else PNG's.
const char* OutputExtension(const char* input, const char* format) {
    if (format) return format;
    const char* own = ExtensionOf(FileNamePart(input));
    char probe[32];
    // The limit leaves room for the leading x and the final zero: at most 29 characters are
    // accepted, making 31 bytes of the 32. A longer extension falls through to PNG.
    if (std::strlen(own) < sizeof probe - 2) {
        std::snprintf(probe, sizeof probe, "x%s", own);
        if (IsWritableImageName(probe)) return own;
    }
    return ".png";
}

// Without outDir the folder part of the input is reused, separator included: "in/a.tga" with
// ".png" becomes "in/a.png". Only the last extension is replaced, so "a.b.tga" becomes "a.b.png".
char* OutputPath(const char* input, const char* outDir, const char* extension) {
    const char* name = FileNamePart(input);
    size_t stemLength = size_t(ExtensionOf(name) - name);
    size_t extensionLength = std::strlen(extension);
    char* fileName = static_cast<char*>(std::malloc(stemLength + extensionLength + 1));
    if (!fileName) return nullptr;
    std::memcpy(fileName, name, stemLength);
    std::memcpy(fileName + stemLength, extension, extensionLength + 1);
    char* path = outDir ? Joined(outDir, std::strlen(outDir), fileName)
                        : Joined(input, size_t(name - input), fileName);
    std::free(fileName);
    return path;
}

// "png", "bmp", "jpg" or "tif" (also "jpeg" and "tiff", any case) as an
// extension this host writes; null with the error printed.
const char* FormatExtension(const char* format) {
    static const struct {
        const char* name;
        const char* extension;
        const char* kind;
    } kFormats[] = {{"png", ".png", "PNG"},   {"bmp", ".bmp", "BMP"},   {"jpg", ".jpg", "JPEG"},
                    {"jpeg", ".jpg", "JPEG"}, {"tif", ".tif", "TIFF"},  {"tiff", ".tif", "TIFF"}};
    for (const auto& f : kFormats) {
        if (!SameText(format, f.name)) continue;
        // The writer is asked about a whole file name, so a made-up stem is put before the
        // extension.
        char probe[8];
        std::snprintf(probe, sizeof probe, "x%s", f.extension);
        if (IsWritableImageName(probe)) return f.extension;
        Fail(ExitUsage, "--format %s: this host does not write %s images", format, f.kind);
        return nullptr;
    }
    Fail(ExitUsage, "--format takes png, jpg, bmp or tif, not '%s'", format);
    return nullptr;
}

int CheckOutputs(const BatchPlan& plan, bool inPlace) {
    FileKey* ins = KeysOf(plan, false);
    FileKey* outs = ins ? KeysOf(plan, true) : nullptr;
    if (!outs) {
        FreeKeys(ins, plan.count);
        return ExitUsage;
    }
    int code = ExitDone;
    // Sorting brings outputs with the same path together, so comparing neighbours is enough.
    // "a.jpg" and "a.bmp" sent to one folder as PNG are caught here.
    std::qsort(outs, size_t(plan.count), sizeof(FileKey), ComparePaths);
    for (int i = 1; i < plan.count && code == ExitDone; ++i)
        if (std::wcscmp(outs[i].path, outs[i - 1].path) == 0)
            code = Fail(ExitUsage, "'%s' and '%s' would both be written as '%s' (give another --format or folder)",
                        plan.items[outs[i - 1].item].input, plan.items[outs[i].item].input,
                        plan.items[outs[i].item].output);
    std::qsort(ins, size_t(plan.count), sizeof(FileKey), ComparePaths);
    for (int o = 0; o < plan.count && code == ExitDone; ++o) {
        const FileKey& out = outs[o];
        FileKey probe = out;
        // No item is numbered -1, so the probe sorts before each input key with the same path, and
        // the search below stops at the first of them.
        probe.item = -1;
        // The first input key not below the output's path, then the few that
        // share it; existing files are also compared by identity.
        size_t low = 0, high = size_t(plan.count);
        while (low < high) {
            size_t middle = (low + high) / 2;
            if (ComparePaths(&ins[middle], &probe) < 0) low = middle + 1;
            else high = middle;
        }
        int hit = -1;
        for (size_t k = low; k < size_t(plan.count) && std::wcscmp(ins[k].path, out.path) == 0; ++k) hit = ins[k].item;
        // Tried only when no path matched, for an output that already exists under another name of
        // an input, such as a hard link.
        for (int k = 0; hit < 0 && out.exists && k < plan.count; ++k)
            if (SameIdentity(ins[k], out)) hit = ins[k].item;
        if (hit < 0) continue;
        const BatchItem& item = plan.items[out.item];
        // Writing over another item's input is refused even in place, since that image may not
        // have been read yet. Writing over its own input needs inPlace.
        if (hit != out.item)
            code = Fail(ExitUsage, "the output of '%s' would be written over the input '%s'", item.input,
                        plan.items[hit].input);
        else if (!inPlace)
            code = Fail(ExitUsage, "'%s' would be written over its input (give --in-place to replace the inputs)",
                        item.output);
    }
    FreeKeys(ins, plan.count);
    FreeKeys(outs, plan.count);
    return code;
}

}  // namespace

// An existing folder is expanded first, then a pattern unless a file has that very name; anything
// else is taken as it stands, so a missing file is not reported here. On failure the plan is freed
// and left empty. Repeats are dropped after the last argument, so they are found across arguments
// too.
int ExpandInputs(const char* const* args, int argCount, BatchPlan* plan) {
    *plan = BatchPlan{nullptr, 0};
    int capacity = 0;
    for (int i = 0; i < argCount; ++i) {
        const char* arg = args[i];
        int code = ExitDone;
        if (FolderExists(arg)) code = ExpandFolder(arg, plan, &capacity);
        else if (HasWildcard(arg) && !FileExists(arg)) code = ExpandPattern(arg, plan, &capacity);
        else if (!Append(plan, &capacity, CopyOf(arg))) code = Fail(ExitFileError, "out of memory for the list of images");
        if (code != ExitDone) {
            FreePlan(plan);
            return code;
        }
    }
    int code = DropRepeatedInputs(plan);
    if (code != ExitDone) FreePlan(plan);
    return code;
}

// Expects a plan from ExpandInputs whose outputs are still null, as they are overwritten without
// being freed. On failure the plan keeps its inputs and the outputs made so far, and the caller
// still has to free it.
int PlanOutputs(BatchPlan* plan, const char* outDir, const char* format, bool inPlace) {
    const char* extension = nullptr;
    if (format && !(extension = FormatExtension(format))) return ExitUsage;
    for (int i = 0; i < plan->count; ++i) {
        BatchItem& item = plan->items[i];
        item.output = OutputPath(item.input, outDir, OutputExtension(item.input, extension));
        if (!item.output) return Fail(ExitFileError, "out of memory for the list of images");
    }
    return CheckOutputs(*plan, inPlace);
}

// Also works on a plan only partly given outputs, since Append sets them to null and free accepts
// null. The plan ends empty, so a second call does no harm.
void FreePlan(BatchPlan* plan) {
    for (int i = 0; i < plan->count; ++i) {
        std::free(plan->items[i].input);
        std::free(plan->items[i].output);
    }
    std::free(plan->items);
    *plan = BatchPlan{nullptr, 0};
}
