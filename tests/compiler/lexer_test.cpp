// Lexer: token codes, texts and lengths, comments, operators, the 255-character cap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compiler/lexer.h"

namespace {

// The context holds pointers into text, not a copy, so the string must outlive every use of the
// context. The callers pass named strings for this reason; a temporary would be gone after the
// statement that made the context.
CompileContext ContextFor(const std::string& text) {
    CompileContext ctx{};
    // A space is primed as the lookahead, so the first NextToken skips it like any white space and
    // goes on to the first byte of the text.
    ctx.current = ' ';
    ctx.token = TokNone;
    ctx.sourceBegin = ctx.sourceCursor = text.data();
    // The end is one past the last byte and comes from size(), so a zero byte inside the text does
    // not shorten the range.
    ctx.sourceEnd = text.data() + text.size();
    return ctx;
}

// Bytes 32 to 126 stay as they are and the others become \xNN, so byte 160 turns into the four
// characters \xA0. Taking the length instead of stopping at a NUL keeps zero bytes visible.
std::string Escaped(const char* text, uint32_t length) {
    std::string out;
    for (uint32_t i = 0; i < length; ++i) {
        // Where char is signed, 0xA0 would widen to a negative int and print as FFFFFFA0, which
        // overruns the two digits wanted and gets cut off by the buffer.
        uint8_t c = uint8_t(text[i]);
        if (c < 32 || c >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

// Every token up to and including the end, as `code(text)`, space-separated.
// Also checks on the way that tokenLength and the NUL agree with the text.
std::string Lex(const std::string& text) {
    CompileContext ctx = ContextFor(text);
    std::string out;
    // The bound turns a lexer that never reaches the end into a failed comparison instead of a
    // hang, since no expected string contains the "no end" text.
    for (int guard = 0; guard < 2000; ++guard) {
        NextToken(&ctx);
        EXPECT_EQ(ctx.tokenText[ctx.tokenLength], 0) << "token text not terminated at its length";
        // Together with the check above, this rules out a zero byte inside the token text as well
        // as a missing terminator.
        EXPECT_EQ(std::strlen(ctx.tokenText), ctx.tokenLength);
        if (!out.empty()) out += ' ';
        out += kTokenNames[ctx.token];
        out += '(' + Escaped(ctx.tokenText, ctx.tokenLength) + ')';
        if (ctx.token == TokEnd) return out;
    }
    return out + " ...no end";
}

// The text is a std::string so that a case can contain a zero byte, given with an explicit length.
struct LexCase {
    const char* name;
    std::string text;
    const char* tokens;
};

// Operators take the longest match, so "<<=" gives << and then a stray =. A number takes hex
// digits even without a prefix, so "12ab" is one token, but x is accepted only after a leading 0:
// "9x" splits into 9 and x. A byte that starts no token gives one error token, and lexing goes on
// after it. In new rows, a C++ hex escape swallows any hex digits that follow it, so put a letter
// such as g or r next.
const LexCase kLexCases[] = {
    {"empty", "", "end()"},
    {"white space only", " \t\r\n\f  ", "end()"},
    {"name then comment", "r//comment", "name(r) end()"},
    {"comment only", "// all of it", "end()"},
    {"comment ends at CR", "r//c\rg", "name(r) name(g) end()"},
    {"comment ends at CR LF", "r // one\r\n+ g", "name(r) +(+) name(g) end()"},
    {"LF alone does not end a comment", "r // one\n+ g\n- b", "name(r) end()"},
    {"comment then white space", "//x\r\n\t r", "name(r) end()"},
    {"two comments", "r//a\r//b\rg", "name(r) name(g) end()"},
    {"slash alone", "r/g", "name(r) /(/) name(g) end()"},
    {"slash space slash", "/ /", "/(/) /(/) end()"},
    {"hex prefix alone", "0x", "number(0x) end()"},
    {"hex upper", "0X1F", "number(0X1F) end()"},
    {"octal-looking 08", "08", "number(08) end()"},
    {"hex stops at non-hex letter", "0x1g", "number(0x1) name(g) end()"},
    {"double x", "0xx", "number(0x) name(x) end()"},
    {"digits with hex letters", "12ab", "number(12ab) end()"},
    {"number then letters", "1abc", "number(1abc) end()"},
    {"exponent-looking", "1e5", "number(1e5) end()"},
    {"decimal then x", "9x", "number(9) name(x) end()"},
    {"zero", "0", "number(0) end()"},
    {"name with digits", "abc123", "name(abc123) end()"},
    {"underscore is no letter", "x_y", "name(x) error(_) name(y) end()"},
    {"lone equals", "a = b", "name(a) error(=) name(b) end()"},
    {"vertical tab", "r\vg", "name(r) error(\\x0B) name(g) end()"},
    {"byte 160", "r\xA0g", "name(r) error(\\xA0) name(g) end()"},
    {"byte 255", "\xFF", "error(\\xFF) end()"},
    {"byte 127", "\x7F", "error(\\x7F) end()"},
    {"shift then equals", "<<=", "<<(<<) error(=) end()"},
    {"not-equal then equals", "!==", "!=(!=) error(=) end()"},
    {"equal then equals", "===", "==(==) error(=) end()"},
    {"shift right then equals", ">>=", ">>(>>) error(=) end()"},
    {"greater-equal then greater", ">=>", ">=(>=) >(>) end()"},
    {"less then greater", "<>", "<(<) >(>) end()"},
    {"three ampersands", "&&&", "&&(&&) &(&) end()"},
    {"three bars", "|||", "||(||) |(|) end()"},
    {"every operator",
     "! && || ~ & | ^ == != < <= > >= << >> + - * / % ( ) , ? :",
     "!(!) &&(&&) ||(||) ~(~) &(&) |(|) ^(^) ==(==) !=(!=) <(<) <=(<=) >(>) >=(>=) <<(<<) >>(>>) "
     "+(+) -(-) *(*) /(/) %(%) ((() )()) ,(,) ?(?) :(:) end()"},
    {"operators without spaces", "r<=-g", "name(r) <=(<=) -(-) name(g) end()"},
    {"punctuation starting no token", ".;#$@[]{}\\`'\"",
     "error(.) error(;) error(#) error($) error(@) error([) error(]) error({) error(}) error(\\) "
     "error(`) error(') error(\") end()"},
    {"control character", "\x01r", "error(\\x01) name(r) end()"},
    {"zero byte ends the text", std::string("r\0g", 3), "name(r) end()"},
};

TEST(Lexer, TokensOfEdgeCases) {
    for (const LexCase& c : kLexCases) {
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name
        // tells which row failed.
        EXPECT_EQ(Lex(c.text), c.tokens) << c.name;
    }
}

// Each token's text lexes to its code (the codes themselves are held fixed in lexer.h).
TEST(Lexer, EveryTokenTextGivesItsCode) {
    const std::pair<std::string, int32_t> cases[] = {
        {"", TokEnd}, {"#", TokError}, {"r", TokIdent}, {"1", TokNumber}, {",", TokComma},
        {"?", TokQuestion}, {":", TokColon}, {"!", TokNot}, {"&&", TokAndAnd}, {"||", TokOrOr},
        {"~", TokTilde}, {"&", TokAnd}, {"|", TokOr}, {"^", TokXor}, {"==", TokEq}, {"!=", TokNe},
        {"<", TokLt}, {"<=", TokLe}, {">", TokGt}, {">=", TokGe}, {"<<", TokShl}, {">>", TokShr},
        {"+", TokPlus}, {"-", TokMinus}, {"*", TokStar}, {"/", TokSlash}, {"%", TokPercent},
        {"(", TokLParen}, {")", TokRParen},
    };
    // A new token code between TokEnd and TokCount breaks the build until a row is added here.
    // Only the number of rows is checked, so a duplicate row could hide a missing one.
    static_assert(std::size(cases) == TokCount - TokEnd, "every token but TokNone");
    for (const auto& [text, code] : cases) {
        CompileContext ctx = ContextFor(text);
        NextToken(&ctx);
        EXPECT_EQ(ctx.token, code) << "\"" << text << "\"";
    }
}

TEST(Lexer, LookaheadIsTheCharacterAfterTheToken) {
    std::string text = "ab+ 0x1g";
    CompileContext ctx = ContextFor(text);
    NextToken(&ctx);
    EXPECT_EQ(ctx.current, '+');
    // The token is bytes 0 and 1, the lookahead + is byte 2, and the cursor already stands past it
    // at 3.
    EXPECT_EQ(ctx.sourceCursor, text.data() + 3);
    NextToken(&ctx);
    EXPECT_EQ(ctx.current, ' ');
    NextToken(&ctx);
    EXPECT_EQ(ctx.token, TokNumber);
    EXPECT_EQ(ctx.current, 'g');
    NextToken(&ctx);
    // The first of these two calls takes the name g, the second reaches the end.
    NextToken(&ctx);
    EXPECT_EQ(ctx.token, TokEnd);
    EXPECT_EQ(ctx.current, 0);
    EXPECT_EQ(ctx.sourceCursor, ctx.sourceEnd);
}

TEST(Lexer, LongTokensKeep255Characters) {
    const std::pair<char, int32_t> kinds[] = {{'a', TokIdent}, {'7', TokNumber}};
    for (const auto& [letter, code] : kinds) {
        std::string text = std::string(300, letter) + "+b";
        CompileContext ctx = ContextFor(text);
        NextToken(&ctx);
        EXPECT_EQ(ctx.token, code);
        // The cap leaves index 255 of tokenText for the terminating NUL.
        EXPECT_EQ(ctx.tokenLength, 255u);
        EXPECT_EQ(std::string(ctx.tokenText), std::string(255, letter));
        // That is 300 letters plus the + already read as lookahead. Letters beyond the cap are
        // read and dropped; otherwise the next token would be the leftover 45 instead of +.
        EXPECT_EQ(ctx.sourceCursor - ctx.sourceBegin, 301) << "the whole token is consumed";
        NextToken(&ctx);
        EXPECT_EQ(ctx.token, TokPlus);
        NextToken(&ctx);
        EXPECT_EQ(std::string(ctx.tokenText), "b");
    }
    // A token that fills the cap exactly is kept whole.
    std::string exact(255, 'q');
    CompileContext ctx = ContextFor(exact);
    NextToken(&ctx);
    EXPECT_EQ(ctx.tokenLength, 255u);
    EXPECT_EQ(std::string(ctx.tokenText), exact);
}

TEST(Lexer, ReadCharAndKeepChar) {
    std::string text = "\xC8z";
    CompileContext ctx = ContextFor(text);
    ReadChar(&ctx);
    // 0xC8 is 200; read through a signed char it would come out as -56.
    EXPECT_EQ(ctx.current, 200) << "bytes are read unsigned";
    ReadChar(&ctx);
    EXPECT_EQ(ctx.current, 'z');
    for (int i = 0; i < 3; ++i) {
        ReadChar(&ctx);
        EXPECT_EQ(ctx.current, 0);
        EXPECT_EQ(ctx.sourceCursor, ctx.sourceEnd) << "the cursor stays at the end";
    }

    ctx.current = 0x141;  // only the low byte is kept
    // 0x141 is 321, and its low byte 0x41 is 'A'. The length of 1 expected next also shows that
    // the earlier ReadChar calls added nothing to the token.
    KeepChar(&ctx);
    EXPECT_EQ(ctx.tokenLength, 1u);
    EXPECT_EQ(ctx.tokenText[0], 'A');
    // Setting the length by hand reaches the last usable slot, index 254, without 254 calls.
    ctx.tokenLength = 254;
    KeepChar(&ctx);
    EXPECT_EQ(ctx.tokenLength, 255u);
    EXPECT_EQ(ctx.tokenText[254], 'A');
    // A marker in the terminator's slot shows that a KeepChar on a full token writes nothing
    // there, besides leaving the length alone.
    ctx.tokenText[255] = 'k';
    KeepChar(&ctx);
    EXPECT_EQ(ctx.tokenLength, 255u) << "nothing kept beyond 255";
    EXPECT_EQ(ctx.tokenText[255], 'k');
}

TEST(Lexer, CharacterClasses) {
    // The range covers all byte values plus one on either side, so -1 and 256 must belong to no
    // class.
    for (int32_t c = -1; c <= 256; ++c) {
        // Vertical tab, 11, is left out on purpose: it is no white space here and lexes as an
        // error token in the table above.
        bool space = c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        bool hex = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        // The result must be exactly 1 or 0, not merely nonzero.
        EXPECT_EQ(IsSpace(c), space ? 1 : 0) << c;
        EXPECT_EQ(IsLetter(c), letter ? 1 : 0) << c;
        EXPECT_EQ(IsDigit(c), digit ? 1 : 0) << c;
        EXPECT_EQ(IsHexDigit(c), hex ? 1 : 0) << c;
    }
}

}  // namespace
