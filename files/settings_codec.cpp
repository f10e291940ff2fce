// Writing and reading the lines of a settings file.
#include "files/settings_codec.h"

#include <cstring>

namespace {

// Turns a parameter record into lines of text and back: a header line, one line for each slider
// value, then each formula as escaped pieces closed by an empty line. Writing appends to the fixed
// buffer of a SettingsText; reading pulls bytes through a LineSource, whose read call refills a
// small buffer. The lines carry no labels, so both directions must go through the parts in the
// same order. Functions that can fail return 0 or kFailed, and the first failure ends the run.
constexpr int16_t kFailed = -1;

// Hands out at most what is left; at the end that is 0, which ReadByte takes as the end of the
// source.
size_t ReadMemory(void* context, uint8_t* bytes, size_t size) {
    auto* memory = static_cast<MemoryBytes*>(context);
    size_t count = memory->size - memory->at;
    if (count > size) count = size;
    std::memcpy(bytes, memory->bytes + memory->at, count);
    memory->at += count;
    return count;
}

// One byte of the source; false at the end or on an error.
bool ReadByte(LineSource* source, uint8_t* byte) {
    // Equal positions mean that the buffer is used up, or not yet filled after opening, when both
    // are 0.
    if (source->at == source->filled) {
        source->filled = source->read(source->context, source->buffer, sizeof source->buffer);
        source->at = 0;
        if (source->filled == 0) return false;
    }
    *byte = source->buffer[source->at++];
    return true;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// atol's reading of a slider line (blanks, a sign, digits up to the first
// other character, 0 without any), clamped to 0..255 as soon as it leaves it.
int32_t SliderNumber(const char* text) {
    while (IsBlank(*text)) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    int32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Stopping here keeps a long row of digits from overflowing: value is at most 255 before a
        // step, so at most 2559 after it. "300" goes 3, 30, 300 and gives 255.
        if (value > 255) break;
    }
    if (negative) return 0;
    return value > 255 ? 255 : value;
}

void Append(char*& out, char c) { *out++ = c; }

}  // namespace

// Copies nothing: the source points to memory, and memory to bytes, so both must outlive the
// reading.
void OpenMemorySource(LineSource* source, MemoryBytes* memory, const void* bytes, size_t size) {
    *memory = MemoryBytes{static_cast<const uint8_t*>(bytes), size, 0};
    source->read = ReadMemory;
    source->context = memory;
    source->at = 0;
    source->filled = 0;
}

int16_t WriteTextLine(SettingsText* text, const char* line) {
    size_t length = std::strlen(line);
    // Tested before anything is copied, with one byte for the line end, so a line goes in whole or
    // not at all.
    if (text->length + length + 1 > sizeof text->bytes) return kFailed;
    std::memcpy(text->bytes + text->length, line, length);
    text->length += length;
    text->bytes[text->length++] = char(kLineEnd);
    return 0;
}

int16_t WriteHeader(SettingsText* text) { return WriteTextLine(text, kSettingsHeader); }

int16_t WriteSliderValues(SettingsText* text, const ParmRecord& record) {
    for (int32_t value : record.sliderValue) {
        // Filled from the back. The longest value, -2147483648, takes 11 characters and the zero
        // byte.
        char digits[12];
        char* end = digits + sizeof digits;
        *--end = 0;
        // Negated as unsigned, because the lowest int32_t has no positive counterpart.
        uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
        // Runs at least once, so that 0 is written as "0" and not as an empty line.
        do {
            *--end = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (value < 0) *--end = '-';
        if (WriteTextLine(text, end) != 0) return kFailed;
    }
    return 0;
}

// destination needs four characters for each source byte plus the zero byte, as an octal escape is
// the longest form.
void EscapeText(char* destination, const char* source) {
    char* out = destination;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(source); *p; ++p) {
        unsigned char c = *p;
        const char* named = nullptr;
        switch (c) {
        case 8: named = "\\b"; break;
        case 9: named = "\\t"; break;
        case 10: named = "\\n"; break;
        case 11: named = "\\v"; break;
        case 12: named = "\\f"; break;
        case 13:
            named = "\\r";
            if (p[1] == 10) ++p;  // CR LF is written as \r alone
            break;
        default: break;
        }
        if (named) {
            Append(out, named[0]);
            Append(out, named[1]);
        } else if (c < 32 || c >= 128) {
            // Three digits are always written, so that a digit following in the text is not read
            // as part of the escape: byte 233 becomes \351, and byte 1 before a "7" becomes \0017.
            Append(out, '\\');
            Append(out, char('0' + (c >> 6 & 7)));
            Append(out, char('0' + (c >> 3 & 7)));
            Append(out, char('0' + (c & 7)));
        } else if (c == '"' || c == '\'' || c == '\\') {
            Append(out, '\\');
            Append(out, char(c));
        } else {
            Append(out, char(c));
        }
    }
    *out = 0;
}

// The result is never longer than the source, since an escape of at least two characters gives at
// most two, so a buffer of the source's size is enough.
void UnescapeText(char* destination, const char* source) {
    char* out = destination;
    const char* p = source;
    while (*p) {
        if (*p != '\\') {
            Append(out, *p++);
            continue;
        }
        ++p;
        char c = *p;
        if (c == 0) break;  // a backslash at the end is dropped
        if (IsOctal(c)) {
            unsigned value = 0;
            // Takes one to three digits and keeps the low eight bits: \12 gives 10, and \777 (511)
            // gives 255.
            for (int digits = 0; digits < 3 && IsOctal(*p); ++digits) value = value * 8 + unsigned(*p++ - '0');
            Append(out, char(value & 0xFF));
            continue;
        }
        ++p;
        switch (c) {
        case 'n': Append(out, 10); break;
        case 'r': Append(out, 13); Append(out, 10); break;
        case 't': Append(out, 9); break;
        case 'v': Append(out, 11); break;
        case 'b': Append(out, 8); break;
        case 'f': Append(out, 12); break;
        // Also handles the escaped quotes and backslash, which stand for themselves.
        default: Append(out, c); break;
        }
    }
    *out = 0;
}

int16_t WriteFormulas(SettingsText* text, const ParmRecord& record) {
    for (const char* formula : record.formula) {
        // Bounds the scan, so a field without a zero byte is cut to its size less one.
        size_t remaining = strnlen(formula, kFormulaFieldSize - 1);
        const char* p = formula;
        for (;;) {
            size_t n = remaining < size_t(kSettingsPieceSize) ? remaining : size_t(kSettingsPieceSize);
            char piece[kSettingsPieceSize + 1];
            std::memcpy(piece, p, n);
            piece[n] = 0;
            char line[kSettingsLineSize];
            // Escaping comes after the cut into pieces, so no escape is split between two lines.
            EscapeText(line, piece);
            if (WriteTextLine(text, line) != 0) return kFailed;
            // Left only after the empty piece has been written: that empty line ends the formula
            // for ReadFormulas. An empty formula is this line alone.
            if (n == 0) break;
            p += n;
            remaining -= n;
        }
    }
    return 0;
}

// Starts the text afresh; after a failure it holds the lines that still fitted.
int16_t WriteSettings(SettingsText* text, const ParmRecord& record) {
    text->length = 0;
    int16_t status = WriteHeader(text);
    if (status == 0) status = WriteSliderValues(text, record);
    if (status == 0) status = WriteFormulas(text, record);
    return status;
}

int16_t ReadTextLine(LineSource* source, char line[kSettingsLineSize]) {
    int16_t status = 0;
    int count = 0;
    // A longer line is cut here, and its rest is returned by the next call as a line of its own.
    while (count < kSettingsLineSize - 1) {
        uint8_t byte;
        if (!ReadByte(source, &byte)) {
            // A last line without a line end fails too, although its characters are left in line.
            status = kFailed;
            break;
        }
        if (byte == kLineEnd) break;
        line[count++] = char(byte);
    }
    line[count] = 0;
    return status;
}

int16_t ReadHeader(LineSource* source) {
    char line[kSettingsLineSize];
    int16_t status = ReadTextLine(source, line);
    if (status != 0) return status;
    return std::strcmp(line, kSettingsHeader) == 0 ? 0 : kFailed;
}

int16_t ReadSliderValues(LineSource* source, ParmRecord* record) {
    for (int32_t& value : record->sliderValue) {
        char line[kSettingsLineSize];
        int16_t status = ReadTextLine(source, line);
        if (status != 0) return status;
        // Stored at once, so a failure on a later line leaves the sliders read so far changed.
        value = SliderNumber(line);
    }
    return 0;
}

int16_t ReadFormulas(LineSource* source, ParmRecord* record) {
    int16_t status = 0;
    for (char* formula : record->formula) {
        formula[0] = 0;
        if (status != 0) continue;  // after a failure the rest are only emptied
        size_t total = 0;
        for (;;) {
            char raw[kSettingsLineSize];
            status = ReadTextLine(source, raw);
            if (status != 0) break;
            char decoded[kSettingsLineSize];
            UnescapeText(decoded, raw);
            size_t m = std::strlen(decoded);
            // An empty line ends the formula. Dropped pieces are still read up to it, so the next
            // formula starts at its own first line.
            if (m == 0) break;
            // Pieces are joined while all of them together stay under 1024;
            // once one is dropped, the rest of the formula is dropped too.
            if (total + m < size_t(kFormulaFieldSize)) std::memcpy(formula + total, decoded, m + 1);
            // Dropped pieces count as well: with 1000 characters joined, a piece of 30 makes 1030
            // and is dropped, and a following piece of 5 is then dropped too.
            total += m;
        }
    }
    return status;
}

// Fills the record in place: a wrong header leaves it untouched, while a failure among the sliders
// leaves the formulas as they were.
int16_t ReadSettings(LineSource* source, ParmRecord* record) {
    int16_t status = ReadHeader(source);
    if (status == 0) status = ReadSliderValues(source, record);
    if (status == 0) status = ReadFormulas(source, record);
    return status;
}
