// The filters command: the modules of a folder as a host menu lists them,
// read from each module's resources without running any of its code.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/command_line.h"
#include "host/commands.h"
#include "host/exit_codes.h"
#include "host/file_io.h"
#include "host/module_resources.h"
#include "host/property_list.h"
#include "resources/resource_ids.h"

namespace {

// RunFilters settles on a folder, walks its .qfl files once and has ReadModule fill one record per
// file, then sorts the records and prints a line for each. A module that cannot be read does not
// stop the run: ReadModule leaves a text in its record, and whether that text is empty is what
// CompareListed and PrintListed go by. The record must be zeroed before ReadModule, which writes
// the text only on a failure.
constexpr int kMaxModules = 4096;

struct Listed {
    char file[MAX_PATH];
    MenuEntry entry;
    char problem[200];   // empty for a module that lists
};

bool HasQflExtension(const char* name) {
    size_t length = std::strlen(name);
    // The name must be longer than the extension, so a file called just ".qfl" does not count; the
    // length test also keeps the step back of four characters inside the string.
    return length > 4 && _stricmp(name + length - 4, ".qfl") == 0;
}

void ReadModule(const char* path, Listed* listed) {
    // Mapping the file as data loads no dependent modules either, so a module whose imports are
    // absent still lists.
    HMODULE module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        std::snprintf(listed->problem, sizeof listed->problem, "not a Windows module");
        return;
    }
    const uint8_t* bytes;
    size_t size;
    if (!FindModuleResource(module, "PIPL", IDR_PIPL, &bytes, &size)) {
        std::snprintf(listed->problem, sizeof listed->problem, "no property list (PIPL 16)");
    } else {
        ListStatus status = ReadPropertyList(bytes, size, &listed->entry);
        if (status != ListOk) {
            std::snprintf(listed->problem, sizeof listed->problem, "broken property list: %s", ListStatusText(status));
        } else if (!FindModuleResource(module, "PARM", IDR_PARM, &bytes, &size) ||
                   !ReadStandaloneFlag(bytes, size, &listed->entry.standalone)) {
            std::snprintf(listed->problem, sizeof listed->problem, "no parameter record (PARM 16)");
        }
    }
    // The resource bytes lie in the mapped module, so both resources must be read before this
    // call.
    FreeLibrary(module);
}

// Listed modules by category and title, as a menu; the broken ones last.
int CompareListed(const void* a, const void* b) {
    const Listed* x = static_cast<const Listed*>(a);
    const Listed* y = static_cast<const Listed*>(b);
    bool xBroken = x->problem[0] != 0, yBroken = y->problem[0] != 0;
    if (xBroken != yBroken) return xBroken ? 1 : -1;
    int order = 0;
    if (!xBroken) {
        order = _stricmp(x->entry.category, y->entry.category);
        if (order == 0) order = _stricmp(x->entry.title, y->entry.title);
    }
    // The file name settles equal titles and orders the broken modules, for which order is still 0
    // here; qsort promises nothing about elements that compare equal.
    return order != 0 ? order : _stricmp(x->file, y->file);
}

void PrintListed(const Listed& listed) {
    if (listed.problem[0]) {
        std::printf("%s: %s\n", listed.file, listed.problem);
        return;
    }
    char item[600];
    std::snprintf(item, sizeof item, "%s > %s", listed.entry.category, listed.entry.title);
    std::printf("%-40s %-10s  %s\n", item, listed.entry.standalone ? "standalone" : "editor", listed.file);
}

}  // namespace

int RunFilters(int argc, char** argv) {
    FiltersOptions o;
    int code = ParseFilters(argc, argv, &o);
    if (code != ExitDone) return code;
    char folder[MAX_PATH];
    if (o.folder) std::snprintf(folder, sizeof folder, "%s", o.folder);
    else ExecutableFolder(folder, sizeof folder);
    size_t length = std::strlen(folder);
    // The separator and the new terminator take two bytes, hence the test on length + 1.
    if (length > 0 && folder[length - 1] != '\\' && folder[length - 1] != '/' && length + 1 < sizeof folder) {
        folder[length++] = '\\';
        folder[length] = 0;
    }
    if (!FolderExists(folder)) return Fail(ExitFileError, "cannot list '%s': no such folder", o.folder ? o.folder : folder);

    // Holds the longest folder text, 259 characters, plus "*.qfl" and the terminator: 265 of 268
    // bytes.
    char pattern[MAX_PATH + 8];
    std::snprintf(pattern, sizeof pattern, "%s*.qfl", folder);
    // Static because of its size: the file and problem arrays alone make 460 bytes a record, about
    // 1.9 million bytes for 4096, more than a default thread stack holds.
    static Listed listed[kMaxModules];
    int count = 0;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            // The extension is tested again because Windows also matches a pattern against short
            // 8.3 names, which can let a longer extension through. Here continue goes on to
            // FindNextFileA in the loop condition, so no entry is visited twice.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !HasQflExtension(found.cFileName)) continue;
            if (count == kMaxModules) break;
            Listed& item = listed[count++];
            std::memset(&item, 0, sizeof item);
            std::snprintf(item.file, sizeof item.file, "%s", found.cFileName);
            char path[2 * MAX_PATH];
            std::snprintf(path, sizeof path, "%s%s", folder, found.cFileName);
            ReadModule(path, &item);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    if (count == 0) {
        std::printf("no modules (*.qfl) in %s\n", o.folder ? o.folder : folder);
        return ExitDone;
    }
    std::qsort(listed, size_t(count), sizeof listed[0], CompareListed);
    for (int i = 0; i < count; ++i) PrintListed(listed[i]);
    return ExitDone;
}
