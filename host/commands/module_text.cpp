// Conversions between the host's UTF-8 and the module's ANSI code page.
#include "host/commands/module_text.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/settings_codec.h"
#include "host/commands/command_line.h"
#include "host/exit_codes.h"

namespace {

constexpr wchar_t kReplacement = 0xFFFD;  // what bytes that are not UTF-8 become on the way in

// Tab and line breaks count as controls too, as do DEL and the range 0x80 to 0x9F.
bool IsControl(uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// The UTF-16 units of the character at wide[i]: 1, or 2 for a pair.
int UnitsAt(const wchar_t* wide, int i) { return IsHighSurrogate(wide[i]) && wide[i + 1] ? 2 : 1; }

uint32_t CodePointAt(const wchar_t* wide, int i) {
    if (UnitsAt(wide, i) == 1) return wide[i];
    // Each half of a pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
    return 0x10000 + ((uint32_t(wide[i]) - 0xD800) << 10) + (uint32_t(wide[i + 1]) - 0xDC00);
}

// Converts count units (-1: up to and with the zero) into the code page;
// the length written, 0 when a character does not come back as it was.
int ToCodePage(uint32_t codePage, const wchar_t* wide, int count, char* out, int outSize) {
    bool utf8 = codePage == CP_UTF8;
    // Without the flag Windows may put a similar letter in place of a missing one. For UTF-8 the
    // call fails with this flag, so it gets 0.
    int length = WideCharToMultiByte(codePage, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, count, out, outSize, nullptr,
                                     nullptr);
    if (length <= 0) return 0;
    wchar_t back[8];
    // A character the page lacks may come out as a default such as '?', which only the way back
    // reveals; a typed '?' returns unchanged and passes. Whole texts (-1) skip this test, so their
    // characters must be checked beforehand.
    if (count > 0 && count <= 2) {
        int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, out, length, back, 8);
        if (units != count || std::memcmp(back, wide, size_t(count) * sizeof(wchar_t)) != 0) return 0;
    }
    return length;
}

void Utf8OfCharacter(const wchar_t* wide, int units, char* out, size_t outSize) {
    int length = WideCharToMultiByte(CP_UTF8, 0, wide, units, out, int(outSize) - 1, nullptr, nullptr);
    out[length > 0 ? length : 0] = 0;
}

// The bytes of the character that starts with byte `lead` in the code page.
int CharacterBytes(uint32_t codePage, uint8_t lead) {
    if (lead < 0x80) return 1;
    // A stray continuation byte (0x80 to 0xBF) counts as one byte; PrintableCharacter then rejects
    // it and the caller replaces just that byte.
    if (codePage == CP_UTF8) return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return IsDBCSLeadByteEx(codePage, lead) ? 2 : 1;
}

// The printable character of the code page that `length` bytes make, as
// UTF-8 into out; false when they make none.
bool PrintableCharacter(uint32_t codePage, const char* bytes, int length, char* out, size_t outSize) {
    wchar_t wide[4];
    int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, length, wide, 4);
    // The bytes must make exactly one character: two units pass only as a surrogate pair.
    if (units <= 0 || units > 2 || UnitsAt(wide, 0) != units || IsControl(CodePointAt(wide, 0)) ||
        wide[0] == kReplacement)
        return false;
    Utf8OfCharacter(wide, units, out, outSize);
    return out[0] != 0;
}

// A no-break space or a soft hyphen: in an excerpt, '?' shows where they are.
bool ShowsNothing(const char* utf8) {
    return std::strcmp(utf8, "\xC2\xA0") == 0 || std::strcmp(utf8, "\xC2\xAD") == 0;
}

void Append(char* out, size_t outSize, size_t* used, const char* text) {
    size_t length = std::strlen(text);
    // A piece goes in whole or not at all, so no character or escape is cut in half. A shorter
    // piece after a dropped one may still fit.
    if (*used + length >= outSize) return;
    std::memcpy(out + *used, text, length);
    *used += length;
    out[*used] = 0;
}

}  // namespace

// This can be UTF-8 itself (65001), which is why the functions here treat CP_UTF8 apart.
uint32_t ModuleCodePage() { return GetACP(); }

// Returns a malloc block that belongs to the caller, or null once the error is printed; `what`
// opens each message.
const char* ModuleTextOf(const char* what, const char* utf8, bool allowControls) {
    const uint32_t codePage = ModuleCodePage();
    // The count includes the final zero, so an empty text gives 1 and 0 means failure.
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    wchar_t* wide = units > 0 ? static_cast<wchar_t*>(std::malloc(size_t(units) * sizeof(wchar_t))) : nullptr;
    if (!wide || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, units) != units) {
        std::free(wide);
        Fail(ExitUsage, "%s is no UTF-8 text", what);
        return nullptr;
    }
    // Counted from 1 in characters, not UTF-16 units, so a surrogate pair moves it by one.
    int character = 1;
    for (int i = 0; wide[i]; i += UnitsAt(wide, i), ++character) {
        const int count = UnitsAt(wide, i);
        const uint32_t c = CodePointAt(wide, i);
        char shown[8], bytes[8];
        Utf8OfCharacter(wide + i, count, shown, sizeof shown);
        bool refused = true;
        // U+FFFD is valid UTF-8 and passes the strict conversion above, so it has to be caught
        // here, before a UTF-8 code page would accept it.
        if (c == kReplacement)
            Fail(ExitUsage,
                 "%s holds bytes that are not UTF-8 (at character %d); text on the command line is taken as UTF-8 "
                 "and converted to the module's code page %u",
                 what, character, unsigned(codePage));
        else if (!allowControls && IsControl(c))
            Fail(ExitUsage, "%s holds a control character (U+%04X at character %d); it takes one line of text", what,
                 unsigned(c), character);
        else if (ToCodePage(codePage, wide + i, count, bytes, sizeof bytes) == 0)
            Fail(ExitUsage, "%s holds '%s' (U+%04X at character %d), which the module's code page %u cannot hold",
                 what, shown, unsigned(c), character, unsigned(codePage));
        else
            refused = false;
        if (refused) {
            std::free(wide);
            return nullptr;
        }
    }
    int size = ToCodePage(codePage, wide, -1, nullptr, 0);
    char* text = size > 0 ? static_cast<char*>(std::malloc(size_t(size))) : nullptr;
    if (!text || ToCodePage(codePage, wide, -1, text, size) != size) {
        std::free(text);
        std::free(wide);
        Fail(ExitUsage, "%s cannot be converted to the module's code page %u", what, unsigned(codePage));
        return nullptr;
    }
    std::free(wide);
    return text;
}

void TerminalText(const char* moduleText, char* out, size_t outSize) {
    const uint32_t codePage = ModuleCodePage();
    size_t used = 0;
    if (outSize) out[0] = 0;
    for (size_t i = 0; moduleText[i];) {
        const uint8_t byte = uint8_t(moduleText[i]);
        int length = CharacterBytes(codePage, byte);
        // When the text ends inside a character, only its first byte is taken, so that i never
        // steps over the final zero.
        for (int k = 1; k < length; ++k)
            if (!moduleText[i + size_t(k)]) length = 1;
        char piece[16];
        if (byte >= 0x20 && byte < 0x7F) {
            piece[0] = char(byte);
            piece[1] = 0;
        } else if (byte < 0x80 || !PrintableCharacter(codePage, moduleText + i, length, piece, sizeof piece)) {
            // Only this byte is escaped, 0x0A as \012, and reading resumes at the next one. A
            // backslash in the text is printed as it is, so the result is for reading, not for
            // converting back.
            std::snprintf(piece, sizeof piece, "\\%03o", unsigned(byte));
            length = 1;
        }
        Append(out, outSize, &used, piece);
        i += size_t(length);
    }
}

// Each byte gives one shown character, so as long as out has room, a position in the excerpt
// matches the byte offset in the text. In a multibyte code page, bytes from 0x80 up therefore each
// show as '?'.
void ExcerptText(const char* moduleText, size_t length, char* out, size_t outSize) {
    const uint32_t codePage = ModuleCodePage();
    CPINFO info;
    const bool oneByte = codePage != CP_UTF8 && GetCPInfo(codePage, &info) && info.MaxCharSize == 1;
    size_t used = 0;
    if (outSize) out[0] = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = uint8_t(moduleText[i]);
        char piece[8] = {'?', 0};
        if (byte == '\t') piece[0] = ' ';
        else if (byte >= 0x20 && byte < 0x7F) piece[0] = char(byte);
        else if (byte >= 0x80 && oneByte &&
                 (!PrintableCharacter(codePage, moduleText + i, 1, piece, sizeof piece) || ShowsNothing(piece)))
            std::strcpy(piece, "?");
        Append(out, outSize, &used, piece);
    }
}

void SettingsShownText(const char* moduleText, char* out, size_t outSize) {
    const uint32_t codePage = ModuleCodePage();
    // Static buffers: two calls must not run at the same time.
    static char run[kFormulaFieldSize], escaped[4 * kFormulaFieldSize + 1];
    size_t used = 0;
    if (outSize) out[0] = 0;
    for (size_t i = 0; moduleText[i];) {
        size_t length = 0;
        while (moduleText[i + length] && uint8_t(moduleText[i + length]) < 0x80 && length + 1 < sizeof run) ++length;
        if (length > 0) {
            // EscapeText gets no length, so the ASCII run is copied out and ended with a zero. A
            // run too long for the buffer continues on the next pass.
            std::memcpy(run, moduleText + i, length);
            run[length] = 0;
            EscapeText(escaped, run);
            Append(out, outSize, &used, escaped);
            i += length;
            continue;
        }
        // Only a byte from 0x80 up gets here, since an ASCII byte always starts a run above.
        int bytes = CharacterBytes(codePage, uint8_t(moduleText[i]));
        for (int k = 1; k < bytes; ++k)
            if (!moduleText[i + size_t(k)]) bytes = 1;
        char piece[16];
        if (!PrintableCharacter(codePage, moduleText + i, bytes, piece, sizeof piece)) {
            std::snprintf(piece, sizeof piece, "\\%03o", unsigned(uint8_t(moduleText[i])));
            bytes = 1;
        }
        Append(out, outSize, &used, piece);
        i += size_t(bytes);
    }
}
