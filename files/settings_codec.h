// The settings file: the eight slider values and the four formulas of a
// parameter record as carriage-return-ended lines. The writer fills a block
// of memory; the reader takes its bytes from any source. No files, no windows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/parm_record.h"

constexpr const char* kSettingsHeader = "%RGB-1.0";
constexpr int kSettingsLineSize = 256;  // a read line: 255 bytes and the zero
constexpr int kSettingsPieceSize = 63;  // raw formula bytes per written line
constexpr uint8_t kLineEnd = 13;

// Everything a record can give: the header, eight numbers, and per formula
// 17 lines of at most 4 x 63 characters and the closing line, each with its 13.
constexpr size_t kSettingsTextCapacity = 9 + 8 * 12 + 4 * (17 * (4 * kSettingsPieceSize + 1) + 1);

struct SettingsText {
    char bytes[kSettingsTextCapacity];
    size_t length;
};

// Where the reader's bytes come from: read fills up to size bytes and
// returns how many, 0 at the end or on an error.
struct LineSource {
    size_t (*read)(void* context, uint8_t* bytes, size_t size);
    void* context;
    uint8_t buffer[512];
    size_t at;
    size_t filled;
};

struct MemoryBytes {
    const uint8_t* bytes;
    size_t size;
    size_t at;
};

// A source over memory; memory must outlive the source.
void OpenMemorySource(LineSource* source, MemoryBytes* memory, const void* bytes, size_t size);

// Writer. Each returns 0 on success, -1 when the text is full.
int16_t WriteTextLine(SettingsText* text, const char* line);
int16_t WriteHeader(SettingsText* text);
int16_t WriteSliderValues(SettingsText* text, const ParmRecord& record);
int16_t WriteFormulas(SettingsText* text, const ParmRecord& record);
// Header, sliders and formulas of record into text (emptied first).
int16_t WriteSettings(SettingsText* text, const ParmRecord& record);

// destination: at least 4 x strlen(source) + 1 bytes.
void EscapeText(char* destination, const char* source);
// destination: at least strlen(source) + 1 bytes.
void UnescapeText(char* destination, const char* source);

// Reader. Each returns 0 on success, non-zero on a read error or the end of
// the source before the line that was needed. The readers store into record
// as they go: slider values first, then the formulas.
int16_t ReadTextLine(LineSource* source, char line[kSettingsLineSize]);
int16_t ReadHeader(LineSource* source);
int16_t ReadSliderValues(LineSource* source, ParmRecord* record);
int16_t ReadFormulas(LineSource* source, ParmRecord* record);
// Header, sliders and formulas; the first failure skips the rest.
int16_t ReadSettings(LineSource* source, ParmRecord* record);
