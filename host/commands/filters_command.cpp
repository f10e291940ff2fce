// The filters command: the modules of a folder as a host menu lists them,
// each read from its file as bytes, never loaded, so that listing a folder
// runs nothing of what it holds. Every module is listed, broken ones with why.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/filter_maker.h"
#include "host/commands/command_line.h"
#include "host/commands/commands.h"
#include "host/exit_codes.h"
#include "host/file_io.h"
#include "host/commands/module_text.h"
#include "host/session/pe_file.h"
#include "host/session/property_list.h"
#include "host/wide_text.h"

namespace {

// RunFilters walks the matches in a folder, gives each module a Listed record in a growing array,
// sorts the array and prints it. ReadModule fills a record from the file's bytes and puts the
// first failure it meets into problem; CompareListed and PrintListed both go by that text to tell
// a broken module from one that lists. A broken module is thus a line of output, while a folder
// that cannot be searched or a lack of memory ends the command with ExitFileError.
constexpr size_t kNameSize = 1024;

// realloc and qsort move these records as raw bytes, so the members must stay plain data with no
// pointer into the record itself.
struct Listed {
    char file[kNameSize];  // UTF-8
    MenuEntry entry;
    char problem[300];     // empty for a module that lists
    int32_t width;         // 32 or 64, by the PE header
};

bool HasQflExtension(const char* name) {
    size_t length = std::strlen(name);
    // The name needs at least one character before the extension: ".qfl" alone does not count.
    return length > 4 && _stricmp(name + length - 4, ".qfl") == 0;
}

void ReadModule(const char* path, Listed* listed) {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    char reason[1200];
    if (!ReadWholeFile(path, kMaxModuleBytes, &bytes, &size, reason, sizeof reason)) {
        // PrintListed already starts the line with the file name, so only the reason after the
        // quoted path is kept, or the whole text when there is no "': " in it.
        const char* colon = std::strstr(reason, "': ");
        std::snprintf(listed->problem, sizeof listed->problem, "%s", colon ? colon + 3 : reason);
        return;
    }
    PeModule module;
    PeStatus status = ReadPeModule(bytes, size, &module);
    // A missing entry point or record does not stop here: the property list is read first, and a
    // fault in it is reported ahead of them.
    if (status != PeOk && status != PeNoEntryPoint && status != PeNoRecord) {
        std::snprintf(listed->problem, sizeof listed->problem, "%s", PeStatusText(status));
    } else if (!module.propertyList) {
        std::snprintf(listed->problem, sizeof listed->problem, "no property list (PIPL 16)");
    } else {
        ListStatus list = ReadPropertyList(module.propertyList, module.propertyListSize, &listed->entry);
        if (list != ListOk)
            std::snprintf(listed->problem, sizeof listed->problem, "broken property list: %s", ListStatusText(list));
        else if (status != PeOk)
            std::snprintf(listed->problem, sizeof listed->problem, "%s", PeStatusText(status));
        else if (!ReadStandaloneFlag(module.record, module.recordSize, &listed->entry.standalone))
            std::snprintf(listed->problem, sizeof listed->problem, "broken parameter record (PARM 16)");
        else if (listed->entry.arch && listed->entry.arch != (module.width == 64 ? kArch64 : kArch32))
            std::snprintf(listed->problem, sizeof listed->problem,
                          "its property list gives another width than its file, a %d-bit module", module.width);
    }
    listed->width = module.width;
    std::free(bytes);
}

// Listed modules by category and title, as a menu; the broken ones last.
int CompareListed(const void* a, const void* b) {
    const Listed* x = static_cast<const Listed*>(a);
    const Listed* y = static_cast<const Listed*>(b);
    bool xBroken = x->problem[0] != 0, yBroken = y->problem[0] != 0;
    // The entry of a broken module is not compared, since reading may have stopped before it was
    // filled.
    if (xBroken != yBroken) return xBroken ? 1 : -1;
    int order = 0;
    if (!xBroken) {
        order = _stricmp(x->entry.category, y->entry.category);
        if (order == 0) order = _stricmp(x->entry.title, y->entry.title);
    }
    // qsort keeps no order among equals, so the file name settles modules with the same category
    // and title.
    return order != 0 ? order : _stricmp(x->file, y->file);
}

void PrintListed(const Listed& listed) {
    if (listed.problem[0]) {
        std::printf("%s: %s\n", listed.file, listed.problem);
        return;
    }
    // The property list holds the module's code page; control bytes are
    // escaped, so that each module keeps one line.
    char category[4 * sizeof listed.entry.category], title[4 * sizeof listed.entry.title], item[2200];
    // One byte can grow to four as an octal escape, hence buffers of four times the field's size.
    TerminalText(listed.entry.category, category, sizeof category);
    TerminalText(listed.entry.title, title, sizeof title);
    std::snprintf(item, sizeof item, "%s > %s", category, title);
    // Padded to 40 characters, not bytes.
    int characters = 0;
    // UTF-8 continuation bytes, 10xxxxxx, are left out: C3 A9 counts as one character. "Blur >
    // Soft" has 11, so 29 blanks follow.
    for (const char* p = item; *p; ++p) characters += (uint8_t(*p) & 0xC0) != 0x80;
    std::printf("%s%*s %-10s  %d-bit  %s\n", item, characters < 40 ? 40 - characters : 0, "",
                listed.entry.standalone ? "standalone" : "editor", int(listed.width), listed.file);
}

}  // namespace

int RunFilters(int argc, char** argv) {
    FiltersOptions o;
    int code = ParseFilters(argc, argv, &o);
    if (code != ExitDone) return code;
    char folder[kNameSize];
    if (o.folder) std::snprintf(folder, sizeof folder, "%s", o.folder);
    else ExecutableFolder(folder, sizeof folder);
    size_t length = std::strlen(folder);
    // With the separator in place, the pattern and the paths below are formed by plain joining;
    // the last test keeps room for it and the zero.
    if (length > 0 && folder[length - 1] != '\\' && folder[length - 1] != '/' && length + 1 < sizeof folder) {
        folder[length++] = '\\';
        folder[length] = 0;
    }
    if (!FolderExists(folder)) return Fail(ExitFileError, "cannot list '%s': no such folder", o.folder ? o.folder : folder);

    char pattern[kNameSize + 8];
    std::snprintf(pattern, sizeof pattern, "%s*.qfl", folder);
    WidePath widePattern;
    if (!ToWide(pattern, &widePattern)) return Fail(ExitFileError, "cannot list '%s': the name is too long", folder);
    Listed* listed = nullptr;
    size_t count = 0, capacity = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(widePattern.text, &found);
    // ERROR_FILE_NOT_FOUND only means that nothing matches; it goes on to the "no modules" line
    // and ExitDone.
    if (search == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) {
        char text[200];
        SystemErrorText(GetLastError(), text, sizeof text);
        return Fail(ExitFileError, "cannot list '%s': %s", o.folder ? o.folder : folder, text);
    }
    if (search != INVALID_HANDLE_VALUE) {
        do {
            char name[kNameSize];
            // Windows also matches the pattern against short 8.3 names, so "a.qflold" can turn up
            // here and the extension is tested again. In a do-while, continue still runs
            // FindNextFileW, so a skipped name does not stall the loop.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !ToUtf8(found.cFileName, name, sizeof name) ||
                !HasQflExtension(name))
                continue;
            if (count == capacity) {
                size_t grown = capacity ? 2 * capacity : 64;
                Listed* larger = static_cast<Listed*>(std::realloc(listed, grown * sizeof *listed));
                // A failed realloc leaves the old block allocated, so listed is still ours to
                // free.
                if (!larger) {
                    FindClose(search);
                    std::free(listed);
                    return Fail(ExitFileError, "cannot list '%s': out of memory after %u modules",
                                o.folder ? o.folder : folder, unsigned(count));
                }
                listed = larger;
                capacity = grown;
            }
            Listed& item = listed[count++];
            // realloc does not clear new memory, and ReadModule writes problem only on failure:
            // without this a good module could look broken.
            std::memset(&item, 0, sizeof item);
            std::snprintf(item.file, sizeof item.file, "%s", name);
            char path[2 * kNameSize];
            std::snprintf(path, sizeof path, "%s%s", folder, name);
            ReadModule(path, &item);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    // The array is first allocated for the first module, so there is nothing to free here.
    if (count == 0) {
        std::printf("no modules (*.qfl) in %s\n", o.folder ? o.folder : folder);
        return ExitDone;
    }
    std::qsort(listed, count, sizeof listed[0], CompareListed);
    for (size_t i = 0; i < count; ++i) PrintListed(listed[i]);
    std::free(listed);
    return ExitDone;
}
