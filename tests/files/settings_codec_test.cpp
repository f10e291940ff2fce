// The settings file's lines: the writer's bytes, the reader's edge cases,
// round trips of random texts, and files cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "files/settings_codec.h"

namespace {

using std::string;

// Copies size + 1 bytes so that the zero from c_str() closes the field. Nothing here checks the
// length: the longest formula used in these tests has 1023 bytes, 1024 with its zero. The static
// object is returned by value, so a later call leaves an earlier result as it was.
ParmRecord RecordOf(const int32_t (&sliders)[8], const string (&formulas)[4]) {
    static ParmRecord record;
    // The static record still holds the previous call's values; without this, old bytes would
    // stand behind a shorter formula and in the fields not set below.
    std::memset(&record, 0, sizeof record);
    record.recordSize = kParmRecordSize;
    for (int i = 0; i < 8; ++i) record.sliderValue[i] = sliders[i];
    for (int i = 0; i < 4; ++i) std::memcpy(record.formula[i], formulas[i].c_str(), formulas[i].size() + 1);
    return record;
}

// The text is taken by its length, not up to a zero. The check is an EXPECT because a gtest ASSERT
// can't be used in a function that returns a value.
string Encode(const ParmRecord& record) {
    static SettingsText text;
    EXPECT_EQ(WriteSettings(&text, record), 0);
    return string(text.bytes, text.length);
}

// Returns the reader's own status, 0 for success, and leaves the record as the reader left it,
// also after a failure. Tests can therefore fill the record beforehand and see what was
// overwritten.
int16_t Decode(const string& bytes, ParmRecord* record) {
    LineSource source;
    MemoryBytes memory;
    OpenMemorySource(&source, &memory, bytes.data(), bytes.size());
    return ReadSettings(&source, record);
}

// A file of the given lines, each ended by 13.
string Lines(std::initializer_list<string> lines) {
    // An empty string yields a 13 alone, which is the line that closes a formula: {"ab", ""} gives
    // "ab", 13, 13.
    string out;
    for (const string& line : lines) out += line + "\r";
    return out;
}

// Slider i holds i + 1, so a line skipped or read twice shows in the values. The formula lines are
// to follow directly.
string SliderLines() { return Lines({"%RGB-1.0", "1", "2", "3", "4", "5", "6", "7", "8"}); }

const int32_t kSomeSliders[8] = {10, 20, 0, 0, 0, 0, 0, 255};

TEST(SettingsWriter, TheFortyOneByteExample) {
    // The 41 bytes are 9 for the header line, 3 + 3 + 5 * 2 + 4 = 20 for the sliders, and 3 for
    // each of the four formulas: its letter, the 13, and the 13 of the closing line.
    string bytes = Encode(RecordOf(kSomeSliders, {"r", "g", "b", "a"}));
    EXPECT_EQ(bytes, "%RGB-1.0\r10\r20\r0\r0\r0\r0\r0\r255\rr\r\rg\r\rb\r\ra\r\r");
    EXPECT_EQ(bytes.size(), 41u);
}

// The formula lines R alone gives, the rest of the file being «g», «b», «a».
TEST(SettingsWriter, FormulaPiecesAndEscapes) {
    struct Case {
        const char* what;
        string formula;
        string lines;  // R's lines, each with its 13
    };
    // Pieces are cut at 63 bytes of the formula, before escaping, so a line may be up to four
    // times as long. A CR LF inside one piece becomes a single \r; with the CR as byte 63 the pair
    // is split, and the LF opens the next line as \n. A lone 13 is written as \r too, so the file
    // no longer tells it from a pair.
    const Case cases[] = {
        {"a line break of the edit control", "r\r\n+ctl(0)", "r\\r+ctl(0)\r\r"},
        {"empty formula: the closing line alone", "", "\r"},
        {"63 bytes: one full line", string(63, 'x'), string(63, 'x') + "\r\r"},
        {"100 bytes: 63 and 37", string(100, 'y'), string(63, 'y') + "\r" + string(37, 'y') + "\r\r"},
        {"1023 bytes: 16 full lines and 15", string(1023, 'z'),
         [] {
             string s;
             for (int i = 0; i < 16; ++i) s += string(63, 'z') + "\r";
             return s + string(15, 'z') + "\r\r";
         }()},
        {"CR LF across the cut", string(62, 'p') + "\r\nq", string(62, 'p') + "\\r\r\\nq\r\r"},
        {"a lone 13", "a\rb", "a\\rb\r\r"},
        {"named escapes", "\b\t\n\v\f", "\\b\\t\\n\\v\\f\r\r"},
        {"octal escapes", "\x01\x07\x0e\x1b\x1f\x7f\x80\xc8\xe9\xff", "\\001\\007\\016\\033\\037\x7f\\200\\310\\351\\377\r\r"},
        {"quotes and backslash", "\"'\\ ok", "\\\"\\'\\\\ ok\r\r"},
        {"63 bytes that all need octal: 252 characters", string(63, '\xc8'),
         [] {
             string s;
             for (int i = 0; i < 63; ++i) s += "\\310";
             return s + "\r\r";
         }()},
    };
    for (const Case& c : cases) {
        string bytes = Encode(RecordOf(kSomeSliders, {c.formula, "g", "b", "a"}));
        string head = "%RGB-1.0\r10\r20\r0\r0\r0\r0\r0\r255\r";
        EXPECT_EQ(bytes, head + c.lines + "g\r\rb\r\ra\r\r") << c.what;
    }
}

TEST(SettingsWriter, NegativeAndLargeSliderValuesAsSignedDecimal) {
    // The least 32-bit value is written as a difference because 2147483648 doesn't fit an int. The
    // writer keeps values outside 0..255 as they are; it is the reader that limits them.
    const int32_t sliders[8] = {-7, 0, 1, 99, 100, 255, 256, -2147483647 - 1};
    string bytes = Encode(RecordOf(sliders, {"", "", "", ""}));
    EXPECT_EQ(bytes, "%RGB-1.0\r-7\r0\r1\r99\r100\r255\r256\r-2147483648\r\r\r\r\r");
}

// What formula R becomes when the file holds the given lines for it.
TEST(SettingsReader, FormulaLines) {
    struct Case {
        const char* what;
        string lines;   // R's lines with their 13s, then «g», «b», «a»
        string formula;
    };
    // Octal values are cut to a byte: \777 is 511 and gives 255, \400 is 256 and gives 0, which
    // ends the line's text. In \1010 the first three digits make A and the 0 stays a character.
    // For the length limit, 4 * 250 + 23 = 1023 still fits; with 24 the sum is 1024, and that
    // piece is dropped whole, as is the later "x" that would have fitted.
    const Case cases[] = {
        {"pieces are joined", Lines({"ab", "cd", ""}), "abcd"},
        {"\\r gives CR LF", Lines({"r\\r+ctl(0)", ""}), "r\r\n+ctl(0)"},
        {"CR LF across a cut comes back as CR LF LF", Lines({string(62, 'p') + "\\r", "\\nq", ""}),
         string(62, 'p') + "\r\n\nq"},
        {"\\101 is A", Lines({"\\101", ""}), "A"},
        {"\\8 is the digit", Lines({"\\8", ""}), "8"},
        {"\\7 and \\1010 take up to three digits", Lines({"\\7x\\1010", ""}), "\x07x" "A0"},
        {"\\777 keeps the low 8 bits", Lines({"\\777", ""}), "\xff"},
        {"\\400 is a zero byte and ends the line", Lines({"ab\\400cd", ""}), "ab"},
        {"a trailing backslash is dropped", Lines({"ab\\", ""}), "ab"},
        {"other escaped characters stand for themselves", Lines({"\\\\\\\"\\'\\a", ""}), "\\\"'a"},
        {"byte 200 as octal", Lines({"\\310", ""}), "\xc8"},
        {"raw bytes stay", Lines({"\xc8\x01\n", ""}), "\xc8\x01\n"},
        {"pieces up to 1023 bytes", Lines({string(1000, 'k').substr(0, 250), string(250, 'k'), string(250, 'k'),
                                           string(250, 'k'), string(23, 'k'), ""}),
         string(1023, 'k')},
        {"the piece reaching 1024 and all after it are lost",
         Lines({string(250, 'k'), string(250, 'k'), string(250, 'k'), string(250, 'k'), string(24, 'm'), "x", ""}),
         string(1000, 'k')},
    };
    for (const Case& c : cases) {
        static ParmRecord record;
        // A nonzero fill, so that a terminator the reader fails to write isn't supplied by the
        // record's earlier contents.
        std::memset(&record, 0x55, sizeof record);
        string file = SliderLines() + c.lines + Lines({"g", "", "b", "", "a", ""});
        ASSERT_EQ(Decode(file, &record), 0) << c.what;
        EXPECT_EQ(string(record.formula[0]), c.formula) << c.what;
        EXPECT_STREQ(record.formula[1], "g") << c.what;
        EXPECT_STREQ(record.formula[3], "a") << c.what;
    }
}

TEST(SettingsReader, LinesThatCloseAFormulaEarly) {
    static ParmRecord record;
    // «\0abc» decodes to nothing, so it closes R; «abc» is then G.
    ASSERT_EQ(Decode(SliderLines() + Lines({"\\0abc", "abc", "", "b", "", "a", ""}), &record), 0);
    EXPECT_STREQ(record.formula[0], "");
    EXPECT_STREQ(record.formula[1], "abc");
    EXPECT_STREQ(record.formula[2], "b");
    EXPECT_STREQ(record.formula[3], "a");

    // A 255-byte line: its carriage return is read as an empty line, which
    // closes R; the empty line meant for R then closes G.
    ASSERT_EQ(Decode(SliderLines() + Lines({string(255, 'w'), "", "b", "", "a", ""}), &record), 0);
    EXPECT_EQ(string(record.formula[0]), string(255, 'w'));
    EXPECT_STREQ(record.formula[1], "");
    EXPECT_STREQ(record.formula[2], "b");

    // A longer line goes on as a line of its own.
    ASSERT_EQ(Decode(SliderLines() + Lines({string(300, 'w'), "", "g", "", "b", "", "a", ""}), &record), 0);
    EXPECT_EQ(string(record.formula[0]), string(255, 'w') + string(45, 'w'));
}

TEST(SettingsReader, SliderLines) {
    struct Case {
        string line;
        int32_t value;
    };
    // The number is read up to the first character that doesn't belong to it, no digits give 0,
    // and the result is limited to 0..255. The two long values show that numbers beyond 32 bits go
    // to the nearer limit and don't wrap.
    const Case cases[] = {{"300", 255}, {"-7", 0}, {"12abc", 12}, {"", 0}, {"  42", 42}, {"+9", 9},
                          {"abc", 0},   {"255", 255}, {"99999999999999", 255}, {"-99999999999", 0}};
    for (const Case& c : cases) {
        static ParmRecord record;
        // The line under test is the first slider, so the last one being 7 shows that it took up
        // exactly one line. The four empty lines close four empty formulas.
        string file = Lines({"%RGB-1.0", c.line, "1", "2", "3", "4", "5", "6", "7", "", "", "", ""});
        ASSERT_EQ(Decode(file, &record), 0) << c.line;
        EXPECT_EQ(record.sliderValue[0], c.value) << c.line;
        EXPECT_EQ(record.sliderValue[7], 7);
    }
}

TEST(SettingsReader, FilesThatDoNotLoad) {
    const string good = SliderLines() + Lines({"r", "", "g", "", "b", "", "a", ""});
    struct Case {
        const char* what;
        string file;
    };
    // With CR LF the 10 begins the next line. A closing line then holds a 10 and isn't empty, so
    // the formulas aren't closed before the file ends. In the header cases substr(8) drops the
    // eight header characters and keeps their 13.
    const Case cases[] = {
        {"lines ended by CR LF", [&] {
             string s;
             for (char c : good) s += c == '\r' ? string("\r\n") : string(1, c);
             return s;
         }()},
        {"header in other letter case", "%rgb-1.0" + good.substr(8)},
        {"a blank after the header", "%RGB-1.0 " + good.substr(8)},
        {"no closing line after formula A", good.substr(0, good.size() - 1)},
        {"an empty file", ""},
    };
    for (const Case& c : cases) {
        static ParmRecord record;
        EXPECT_NE(Decode(c.file, &record), 0) << c.what;
    }
    static ParmRecord record;
    EXPECT_EQ(Decode(good + "extra\rlines\r", &record), 0) << "bytes after formula A are never read";
}

TEST(SettingsReader, EveryProperPrefixFails) {
    const int32_t sliders[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The formulas cover a cut at 63 bytes, a line break, an empty formula and a single letter.
    // The last byte of the file is the 13 that closes formula A, so even the prefix lacking just
    // that byte must fail.
    string good = Encode(RecordOf(sliders, {string(70, 'r'), "g\r\nx", "", "a"}));
    static ParmRecord record;
    ASSERT_EQ(Decode(good, &record), 0);
    for (size_t length = 0; length < good.size(); ++length)
        EXPECT_NE(Decode(good.substr(0, length), &record), 0) << "prefix of " << length << " bytes";
}

TEST(SettingsReader, AFailureEmptiesTheFormulasNotYetRead) {
    static ParmRecord record;
    std::memset(&record, 0, sizeof record);
    std::strcpy(record.formula[2], "kept?");
    // The file ends inside G's line, after the sliders and R were read. Those stay in the record,
    // while the text put into formula 2 must be gone.
    EXPECT_NE(Decode(SliderLines() + Lines({"r", ""}) + "g", &record), 0);
    EXPECT_STREQ(record.formula[0], "r");
    EXPECT_STREQ(record.formula[1], "") << "a line cut short is not taken";
    EXPECT_STREQ(record.formula[2], "");
    EXPECT_EQ(record.sliderValue[7], 8);
}

// Saved, then loaded: the same sliders and formulas, as long as no CR LF
// pair straddles a cut and no formula holds a lone 13.
TEST(SettingsRoundTrip, RandomTexts) {
    // A fixed seed gives the same texts in each run, so a failing round can be repeated.
    std::mt19937 random(20261223);
    for (int round = 0; round < 300; ++round) {
        int32_t sliders[8];
        for (int32_t& v : sliders) v = int32_t(random() % 256);
        string formulas[4];
        for (string& f : formulas) {
            // About a quarter of the lengths lie in 1021..1023, near the limit; the rest spread
            // over 0..1023.
            size_t length = random() % 4 == 0 ? 1023 - random() % 3 : random() % 1024;
            while (f.size() < length) {
                // A pair is added if it fits the length and both its bytes fall into one piece. At
                // size 62 the CR would be byte 63 and the LF would open the next piece, which
                // comes back as CR LF LF.
                if (random() % 16 == 0 && f.size() + 2 <= length && f.size() % 63 != 62) {
                    f += "\r\n";
                } else {
                    // Gives 1..255, so no zero can end a formula early. A 13 is left out and the
                    // loop draws again, since a lone one would come back as CR LF.
                    char c = char(1 + random() % 255);
                    if (c != '\r') f += c;
                }
            }
        }
        ParmRecord original = RecordOf(sliders, formulas);
        string bytes = Encode(original);
        static ParmRecord loaded;
        std::memset(&loaded, 0x33, sizeof loaded);
        ASSERT_EQ(Decode(bytes, &loaded), 0) << "round " << round;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(loaded.sliderValue[i], sliders[i]);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(string(loaded.formula[i]), formulas[i]) << "round " << round;
    }
}

}  // namespace
