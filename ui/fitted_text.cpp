// Word wrapping and the ellipsis of a text that does not fit its place.
#include "ui/fitted_text.h"

#include <cstring>

namespace {

constexpr char kEllipsis[] = "...";
constexpr int kEllipsisLength = 3;

struct Line {
    int start, length;
};

int WidthOf(HDC dc, const char* text, int length) {
    SIZE size{0, 0};
    if (length > 0) GetTextExtentPoint32A(dc, text, length, &size);
    return size.cx;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text with each run of blanks one space and none in front; its length.
int Plain(const char* text, size_t size, char (&plain)[kFittedFieldMax + 1]) {
    int length = 0;
    // Starting as if a blank came before drops leading ones: " a  b " becomes "a b " in this loop,
    // and the trim after it takes the last space.
    bool blank = true;
    for (size_t i = 0; i < size && text[i] && length < int(kFittedFieldMax); ++i) {
        if (IsSpace(text[i])) {
            if (!blank) plain[length++] = ' ';
            blank = true;
            continue;
        }
        plain[length++] = text[i];
        blank = false;
    }
    while (length > 0 && plain[length - 1] == ' ') --length;
    plain[length] = 0;
    return length;
}

// The lines of plain at most width wide; their count.
int Wrap(HDC dc, const char* plain, int length, int width, Line (&lines)[kFittedFieldMax]) {
    int count = 0, at = 0;
    while (at < length && count < int(kFittedFieldMax)) {
        // One step is enough, as Plain leaves single spaces; the space at a break belongs to
        // neither line.
        if (plain[at] == ' ') ++at;
        const int start = at;
        int end = start;  // the end of the last word that fits
        while (at < length) {
            int wordEnd = at;
            while (wordEnd < length && plain[wordEnd] != ' ') ++wordEnd;
            if (WidthOf(dc, plain + start, wordEnd - start) > width) break;
            end = wordEnd;
            at = wordEnd < length ? wordEnd + 1 : wordEnd;
        }
        if (end > start) {
            lines[count++] = {start, end - start};
            // at may already stand past the space, so it goes back to the end of the words taken.
            // For "one two three" with room for "one two", the line is {0, 7} and at returns from
            // 8 to 7.
            at = end;
            continue;
        }
        // A word wider than the line: as much of it as fits, at least a character.
        int fits = 1;
        while (start + fits < length && plain[start + fits] != ' ' && WidthOf(dc, plain + start, fits + 1) <= width)
            ++fits;
        // At least one character is taken, so the loop ends even at width 0 and the count cannot
        // exceed length, which fits lines.
        lines[count++] = {start, fits};
        at = start + fits;
    }
    return count;
}

}  // namespace

void FitText(HDC dc, const char* text, size_t size, int width, int lineCount, char* out, size_t outSize) {
    if (outSize == 0) return;
    out[0] = 0;
    char plain[kFittedFieldMax + 1];
    const int length = Plain(text, size, plain);
    Line lines[kFittedFieldMax];
    int count = Wrap(dc, plain, length, width, lines);
    // The cut below indexes lines[count - 1], so a place lower than one line still counts as one.
    if (lineCount < 1) lineCount = 1;
    char last[kFittedFieldMax + kEllipsisLength + 1] = {};
    bool cut = count > lineCount;
    if (cut) {
        count = lineCount;
        Line& line = lines[count - 1];
        std::memcpy(last, plain + line.start, size_t(line.length));
        int kept = line.length;
        std::memcpy(last + kept, kEllipsis, kEllipsisLength);
        // Characters go one at a time from the end, within a word if need be, until the rest and
        // the ellipsis fit together. At kept 0 the bare ellipsis stays, even if it is wider than
        // the place.
        while (kept > 0 && WidthOf(dc, last, kept + kEllipsisLength) > width) {
            --kept;
            std::memcpy(last + kept, kEllipsis, kEllipsisLength);
        }
        while (kept > 0 && last[kept - 1] == ' ') --kept;
        // This copy includes the NUL that strlen needs below; the earlier ones do without it, as
        // WidthOf is given a length.
        std::memcpy(last + kept, kEllipsis, kEllipsisLength + 1);
    }
    size_t used = 0;
    auto append = [&](const char* from, size_t n) {
        // Clips to the room left, one byte kept for the NUL: with outSize 8 and used 5, four
        // characters become two.
        if (used + n >= outSize) n = outSize - 1 - used;
        std::memcpy(out + used, from, n);
        used += n;
        out[used] = 0;
    };
    for (int i = 0; i < count; ++i) {
        if (i > 0) append("\r\n", 2);
        if (cut && i == count - 1) append(last, std::strlen(last));
        else append(plain + lines[i].start, size_t(lines[i].length));
    }
}

void FitTextToControl(HWND control, const char* text, size_t size, char* out, size_t outSize) {
    RECT room{0, 0, 0, 0};
    GetClientRect(control, &room);
    HDC dc = GetDC(control);
    if (!dc) {  // nothing to measure with: the text as it is
        size_t length = strnlen(text, size);
        if (outSize == 0) return;
        if (length >= outSize) length = outSize - 1;
        std::memcpy(out, text, length);
        out[length] = 0;
        return;
    }
    // The DC does not come with the control's font, and both the widths and the line height depend
    // on it.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    const int lineHeight = metrics.tmHeight > 0 ? metrics.tmHeight : 1;
    // A partly visible line does not count: 40 pixels at height 13 give 3 lines.
    FitText(dc, text, size, room.right, room.bottom / lineHeight, out, outSize);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
}
