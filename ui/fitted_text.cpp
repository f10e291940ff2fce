// Word wrapping and the ellipsis of a text that does not fit its place.
#include "ui/fitted_text.h"

#include <cstring>
#include <vector>

namespace {

constexpr char kEllipsis[] = "...";

int WidthOf(HDC dc, const std::string& text) {
    SIZE size{0, 0};
    if (!text.empty()) GetTextExtentPoint32A(dc, text.data(), int(text.size()), &size);
    return size.cx;
}

// The longest start of word that fits width, at least one character.
size_t FittingPrefix(HDC dc, const std::string& word, int width) {
    size_t fits = 1;
    while (fits < word.size() && WidthOf(dc, word.substr(0, fits + 1)) <= width) ++fits;
    return fits;
}

std::vector<std::string> WrapWords(HDC dc, const std::string& text, int width) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        at = end;
        std::string joined = line.empty() ? word : line + " " + word;
        if (WidthOf(dc, joined) <= width) {
            line = joined;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        while (WidthOf(dc, word) > width) {
            size_t fits = FittingPrefix(dc, word, width);
            lines.push_back(word.substr(0, fits));
            word.erase(0, fits);
        }
        line = word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

std::string FitText(HDC dc, const char* text, size_t size, int width, int lineCount) {
    std::string plain(text, strnlen(text, size));
    // Line breaks and tabs of the record count as spaces: the lines are ours.
    for (char& c : plain)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    if (lineCount < 1) lineCount = 1;
    std::vector<std::string> lines = WrapWords(dc, plain, width);
    if (int(lines.size()) > lineCount) {
        lines.resize(size_t(lineCount));
        std::string& last = lines.back();
        while (!last.empty() && WidthOf(dc, last + kEllipsis) > width) last.pop_back();
        while (!last.empty() && last.back() == ' ') last.pop_back();
        last += kEllipsis;
    }
    std::string fitted;
    for (const std::string& line : lines) fitted += (fitted.empty() ? "" : "\r\n") + line;
    return fitted;
}

std::string FitTextToControl(HWND control, const char* text, size_t size) {
    RECT room{0, 0, 0, 0};
    GetClientRect(control, &room);
    HDC dc = GetDC(control);
    if (!dc) return std::string(text, strnlen(text, size));
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    int lineHeight = metrics.tmHeight > 0 ? metrics.tmHeight : 1;
    std::string fitted = FitText(dc, text, size, room.right, room.bottom / lineHeight);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return fitted;
}
