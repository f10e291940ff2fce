// The reference interpreter: lexer, recursive-descent parser that builds a tree
// while it models the compiler's code size, and the tree-walking evaluator.
#include "tests/reference/evaluator.h"

#include <cstring>
#include <iterator>

namespace reference {

// Indexed by op code, so the order here must match the Op enumeration. FindOp searches the same
// strings to turn a parsed name or a template-table name into its code. Negation is spelled
// "negate" so that it stays apart from the binary "-".
const char* const kOpNames[OpCount] = {
    "error", "prolog", "epilog", "number", ",", "?", "!", "&&", "||",
    "~", "&", "|", "^", "==", "!=", "<", "<=", ">", ">=", "<<", ">>",
    "negate", "+", "-", "*", "/", "%",
    "r", "g", "b", "a", "c", "i", "u", "v", "d", "m",
    "R", "G", "B", "A", "I", "U", "V", "C", "D", "M",
    "x", "y", "z", "X", "Y", "Z", "xmin", "ymin", "zmin", "rmin", "tmax",
    "min", "max", "abs", "add", "sub", "dif", "mix", "scl", "sqr", "rnd",
    "rst", "ctl", "val", "map", "src", "cnv", "rad", "c2d", "c2m", "r2x",
    "r2y", "sin", "cos", "tan", "get", "put",
};

// The number is the argument count. Zero marks a variable, which ParsePrimary reads without
// parentheses; anything above zero demands a parenthesised list of exactly that length.
const FuncEntry kFuncTable[57] = {
    {"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}, {"c", 0}, {"i", 0}, {"u", 0}, {"v", 0}, {"d", 0},
    {"m", 0}, {"R", 0}, {"G", 0}, {"B", 0}, {"A", 0}, {"C", 0}, {"I", 0}, {"U", 0}, {"V", 0},
    {"D", 0}, {"M", 0}, {"x", 0}, {"y", 0}, {"z", 0}, {"X", 0}, {"Y", 0}, {"Z", 0},
    {"min", 2}, {"max", 2}, {"abs", 1}, {"add", 3}, {"sub", 3}, {"dif", 2}, {"mix", 4},
    {"scl", 5}, {"sqr", 1}, {"rnd", 2}, {"rst", 1}, {"ctl", 1}, {"val", 3}, {"map", 2},
    {"src", 3}, {"cnv", 10}, {"rad", 3}, {"c2d", 2}, {"c2m", 2}, {"r2x", 2}, {"r2y", 2},
    {"sin", 1}, {"cos", 1}, {"tan", 1}, {"get", 1}, {"put", 2},
    {"xmin", 0}, {"ymin", 0}, {"zmin", 0}, {"rmin", 0}, {"tmax", 0},
};

// LookupName walks this once from top to bottom and rewrites the name as it goes, so an entry
// whose target were a later alias would be replaced twice. No target here is itself an alias, and
// new entries should keep it that way.
const SynonymEntry kSynonymTable[54] = {
    {"rmax", "R"}, {"gmin", "rmin"}, {"gmax", "G"}, {"bmin", "rmin"}, {"bmax", "B"},
    {"amin", "rmin"}, {"amax", "A"}, {"cmin", "rmin"}, {"cmax", "C"}, {"imin", "rmin"},
    {"imax", "I"}, {"umin", "rmin"}, {"umax", "U"}, {"vmin", "rmin"}, {"vmax", "V"},
    {"xmax", "X"}, {"ymax", "Y"}, {"zmax", "Z"}, {"dmin", "rmin"}, {"dmax", "D"},
    {"mmin", "rmin"}, {"mmax", "M"},
    {"r0", "r"}, {"g0", "g"}, {"b0", "b"}, {"a0", "a"}, {"c0", "c"}, {"i0", "i"}, {"u0", "u"},
    {"v0", "v"}, {"d0", "d"}, {"m0", "m"}, {"cnv0", "cnv"}, {"src0", "src"}, {"rad0", "rad"},
    {"r1", "r"}, {"g1", "g"}, {"b1", "b"}, {"a1", "a"}, {"c1", "c"}, {"i1", "i"}, {"u1", "u"},
    {"v1", "v"}, {"d1", "d"}, {"m1", "m"}, {"cnv1", "cnv"}, {"src1", "src"}, {"rad1", "rad"},
    {"p", "z"}, {"pmin", "rmin"}, {"pmax", "Z"}, {"t", "rmin"}, {"tmin", "rmin"},
    {"total", "tmax"},
};

namespace {

// Bytes of code per template, in op order. With these lengths "1+2" comes to 29: prolog 8, two
// numbers of 1 plus a 4-byte value each, 5 for the plus and 6 for the epilog.
constexpr int16_t kDocumentedLengths[OpCount] = {
    3, 8, 6, 1, 1, 11, 9, 19, 19, 4, 5, 5, 5, 13, 13, 13, 13, 13, 13, 5, 5, 4, 5, 5, 6, 14, 14,
    3, 4, 4, 4, 10, 55, 51, 39, 117, 77, 6, 6, 6, 6, 6, 6, 6, 6, 6, 53,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 6, 9, 9, 7, 12, 12, 10, 32, 39, 31, 82,
    10, 17, 34, 48, 94, 187, 158, 97, 57, 31, 37, 32, 27, 60, 20, 21,
};

// ---- Lexer -------------------------------------------------------------

enum TokenCode : int32_t {
    TokNone, TokEnd, TokError, TokIdent, TokNumber, TokComma, TokQuestion, TokColon, TokNot,
    TokAndAnd, TokOrOr, TokTilde, TokAnd, TokOr, TokXor, TokEq, TokNe, TokLt, TokLe, TokGt,
    TokGe, TokShl, TokShr, TokPlus, TokMinus, TokStar, TokSlash, TokPercent, TokLParen,
    TokRParen,
};

// Holds one character of lookahead: current has been read already and cursor points just past it.
// Starting current at a blank (32) lets the first NextToken skip it and fetch the first real
// character without a special case.
struct Scanner {
    const uint8_t* begin;
    const uint8_t* cursor;
    const uint8_t* end;
    int32_t current = 32;
    int32_t token = TokNone;
    uint32_t tokenLength = 0;
    char tokenText[256] = {};
};

// Vertical tab (11) is not among the blanks, so it reaches OperatorToken and becomes TokError.
bool IsSpace(int c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(int c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The end of the text reads as character 0 and leaves cursor in place, which CompileText relies on
// when it works out offsets. A zero byte inside the text looks like the end to the lexer too.
void ReadChar(Scanner& s) {
    if (s.cursor < s.end) {
        s.current = *s.cursor++;
    } else {
        s.current = 0;
    }
}

// Characters past 255 are consumed but not stored, which leaves room for the terminating zero in
// tokenText.
void KeepRead(Scanner& s) {
    if (s.tokenLength < 255) s.tokenText[s.tokenLength++] = char(s.current);
    ReadChar(s);
}

// Keeps and reads the lookahead when it is `second`; tells whether it was.
bool Follows(Scanner& s, int second) {
    if (s.current != second) return false;
    KeepRead(s);
    return true;
}

// One operator or stray character, the first character already kept;
// -1 when "//" opened a comment, which has then been skipped.
int32_t OperatorToken(Scanner& s, int c) {
    switch (c) {
    // A comment runs to a carriage return or to the end of the text; a line feed alone does not
    // end it. The stopping character stays as lookahead, and NextToken skips the carriage return
    // as a blank.
    case '/':
        if (s.current != '/') return TokSlash;
        while (s.current != 13 && s.current != 0) ReadChar(s);
        return -1;
    case '!': return Follows(s, '=') ? TokNe : TokNot;
    case '&': return Follows(s, '&') ? TokAndAnd : TokAnd;
    case '|': return Follows(s, '|') ? TokOrOr : TokOr;
    // Two-character operators are tried before the single one, and a failed Follows consumes
    // nothing, so "<-" gives TokLt and leaves the minus for the next token.
    case '<':
        if (Follows(s, '<')) return TokShl;
        return Follows(s, '=') ? TokLe : TokLt;
    case '>':
        if (Follows(s, '=')) return TokGe;
        return Follows(s, '>') ? TokShr : TokGt;
    // The language has no assignment, so a lone "=" is an error token.
    case '=': return Follows(s, '=') ? TokEq : TokError;
    case '%': return TokPercent;
    case '(': return TokLParen;
    case ')': return TokRParen;
    case '*': return TokStar;
    case '+': return TokPlus;
    case ',': return TokComma;
    case '-': return TokMinus;
    case ':': return TokColon;
    case '?': return TokQuestion;
    case '^': return TokXor;
    case '~': return TokTilde;
    default: return TokError;
    }
}

// On return, token and tokenText describe one token and current is the first character after it.
// The loop repeats just for comments, and clearing tokenLength at its top drops the slash kept
// before the comment was recognised.
void NextToken(Scanner& s) {
    for (;;) {
        s.tokenLength = 0;
        while (IsSpace(s.current)) ReadChar(s);
        if (s.current == 0) {
            s.token = TokEnd;
        } else if (IsLetter(s.current)) {
            while (IsLetter(s.current) || IsDigit(s.current)) KeepRead(s);
            s.token = TokIdent;
        } else if (IsDigit(s.current)) {
            // The scan takes hex digits whatever the prefix and leaves the verdict to ParseNumber.
            // "12ab" is therefore one bad number token, not a number followed by a name.
            if (s.current == '0') {
                KeepRead(s);
                if (s.current == 'x' || s.current == 'X') KeepRead(s);
            }
            while (IsHexDigit(s.current)) KeepRead(s);
            s.token = TokNumber;
        } else {
            int c = s.current;
            // Kept before OperatorToken looks further, so that tokenLength covers the whole
            // operator when an error position is worked out from it.
            KeepRead(s);
            int32_t token = OperatorToken(s, c);
            if (token < 0) continue;
            s.token = token;
        }
        break;
    }
    s.tokenText[s.tokenLength] = 0;
}

// Expects a character that passed IsHexDigit; anything else gives a meaningless value.
int HexValue(int c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Converts a number token's text; 1 when the whole text was a number.
int32_t ParseNumber(const char* text, int32_t* value) {
    // Unsigned arithmetic lets long numbers wrap modulo 2^32, so 4294967295 becomes -1. A leading
    // 0 means octal: "010" is 8, while "089" stops at the 8 and is refused. A bare "0x" passes as
    // 0, because no digit is required after the prefix.
    uint32_t v = 0;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        for (p += 2; IsHexDigit(*p); ++p) v = v * 16 + uint32_t(HexValue(*p));
    } else if (p[0] == '0') {
        for (p += 1; *p >= '0' && *p <= '7'; ++p) v = v * 8 + uint32_t(*p - '0');
    } else {
        for (; IsDigit(*p); ++p) v = v * 10 + uint32_t(*p - '0');
    }
    *value = int32_t(v);
    return *p == 0 ? 1 : 0;
}

// Synonyms first (each entry once, in order), then the arity; -1 when the
// name is no function or variable of the language.
int32_t LookupName(char* name) {
    // The replacement can be longer than the alias ("t" becomes "rmin"), so the caller's buffer
    // needs spare room. The scanner's tokenLength is left alone and still measures the name as it
    // was written, which keeps error offsets right.
    for (const SynonymEntry& entry : kSynonymTable) {
        if (std::strcmp(name, entry.alias) == 0) std::strcpy(name, entry.name);
    }
    for (const FuncEntry& entry : kFuncTable) {
        if (std::strcmp(name, entry.name) == 0) return entry.count;
    }
    return -1;
}

// Exact, case-sensitive match: "r" and "R" are different ops.
int32_t FindOp(const char* name) {
    for (int32_t op = 0; op < OpCount; ++op) {
        if (std::strcmp(name, kOpNames[op]) == 0) return op;
    }
    return -1;
}

// ---- Parser ------------------------------------------------------------

struct Parser {
    // The parser emits no real code: cursor counts the bytes that would be emitted, while stack
    // and out build the tree. Once failed is set it is never cleared and the tree stops growing,
    // but cursor goes on counting, since the length after an error is part of the result.
    Scanner scan;
    const TemplateLengths* lengths;
    int32_t capacity;
    int32_t cursor = 0;  // code bytes emitted
    bool failed = false;
    Program* out;
    std::vector<int32_t> stack;  // operand nodes, in the order the code would push them
};

void Advance(Parser& p) {
    // Once an error has been recorded the token stays TokError for good.
    if (p.scan.token != TokError) NextToken(p.scan);
}

void CompileError(Parser& p);

// The total must stay strictly below capacity: with a capacity of 100, going from 95 by 5 bytes
// already fails. Failure goes through CompileError, which moves cursor back.
bool EmitBytes(Parser& p, int32_t length) {
    if (p.cursor + length >= p.capacity) {
        CompileError(p);
        return false;
    }
    if (length > 0) p.cursor += length;
    return true;
}

// Throws away the length so far and starts again from that of the error template. The length is
// assigned directly because EmitBytes would call back here if it did not fit. Setting TokError
// freezes the scanner on the offending token, and since no grammar rule accepts that token, the
// parse unwinds without reading further.
void CompileError(Parser& p) {
    p.failed = true;
    p.cursor = 0;
    int32_t length = p.lengths->length[OpError];
    if (length >= 0 && length < p.capacity) p.cursor = length;
    p.scan.token = TokError;
}

bool EmitOp(Parser& p, int32_t op) {
    // A negative length marks a template that ReadTemplateLengths did not find; using it is a
    // compile error.
    int32_t length = p.lengths->length[op];
    if (length < 0) {
        CompileError(p);
        return false;
    }
    return EmitBytes(p, length);
}

// Emits an operator or function of `argCount` operands and, while the tree
// is still valid, replaces those operands by one node.
void EmitNode(Parser& p, int32_t op, int32_t argCount, int32_t value = 0) {
    // The bytes are counted before failed is tested, so operators met while unwinding still add to
    // the length. For "-)" with the documented lengths, the error sets 3, the pending negate adds
    // 4 and the epilog 6, which makes 13. The stack may lack operands after an error, so nothing
    // is popped then.
    if (!EmitOp(p, op) || p.failed) return;
    Program& program = *p.out;
    // Operands were finished earlier, so their own argument lists are already in args and this
    // node's entries come out contiguous, from firstArg on.
    Node node{int16_t(op), int16_t(argCount), value, int32_t(program.args.size())};
    size_t first = p.stack.size() - size_t(argCount);
    for (size_t k = first; k < p.stack.size(); ++k) program.args.push_back(p.stack[k]);
    p.stack.resize(first);
    p.stack.push_back(int32_t(program.nodes.size()));
    program.nodes.push_back(node);
}

void ParseConditional(Parser& p);

// Entered on the first token of the operand and left on the token after it, or on TokError. Each
// path that succeeds pushes exactly one node, which the callers count on when they pop operands.
void ParsePrimary(Parser& p) {
    Scanner& s = p.scan;
    if (s.token == TokNumber) {
        int32_t value = 0;
        if (!ParseNumber(s.tokenText, &value)) {
            CompileError(p);
            return;
        }
        bool ok = EmitOp(p, OpNumber);
        // EmitBytes stands first in the expression so that the four value bytes are counted even
        // when emitting the number template has just failed.
        ok = EmitBytes(p, 4) && ok;
        if (ok && !p.failed) {
            p.stack.push_back(int32_t(p.out->nodes.size()));
            p.out->nodes.push_back(Node{OpNumber, 0, value, 0});
        }
        Advance(p);
        return;
    }
    if (s.token == TokIdent) {
        int32_t count = LookupName(s.tokenText);
        if (count < 0) {
            CompileError(p);
            return;
        }
        // Advance overwrites tokenText with the next token, so the name, already freed of synonyms
        // by LookupName, is copied first.
        char name[256];
        std::strcpy(name, s.tokenText);
        Advance(p);
        int32_t op = FindOp(name);
        // A variable takes no parentheses. In "x()" the "(" is left over as an unread token, which
        // CompileText then reports as an error.
        if (count <= 0) {
            if (op < 0) {
                CompileError(p);
            } else {
                EmitNode(p, op, 0);
            }
            return;
        }
        if (s.token != TokLParen) CompileError(p);
        Advance(p);
        // All arguments but the last must be followed by a comma. They are parsed by
        // ParseConditional, not ParseSequence, so a comma here always separates arguments. After
        // an error the loop still runs its full count, but each round fails at once on the frozen
        // token.
        for (int32_t k = 0; k + 1 < count; ++k) {
            ParseConditional(p);
            if (s.token == TokComma) {
                Advance(p);
            } else {
                CompileError(p);
            }
        }
        ParseConditional(p);
        if (s.token != TokRParen) {
            CompileError(p);
            return;
        }
        Advance(p);
        if (op < 0) {
            CompileError(p);
        } else {
            EmitNode(p, op, count);
        }
        return;
    }
    if (s.token == TokLParen) {
        Advance(p);
        // Parentheses hold a conditional, not a sequence: "(a, b)" is refused at the comma.
        ParseConditional(p);
        if (s.token == TokRParen) {
            Advance(p);
        } else {
            CompileError(p);
        }
        return;
    }
    CompileError(p);
}

// ParseUnary: { "!" | "~" | "+" | "-" } ParsePrimary
void ParseUnary(Parser& p) {
    int32_t token = p.scan.token;
    if (token != TokNot && token != TokTilde && token != TokPlus && token != TokMinus) {
        ParsePrimary(p);
        return;
    }
    Advance(p);
    ParseUnary(p);
    // Emitted after the recursive call, so the operator nearest the operand applies first: "-~x"
    // negates the complement. Unary plus adds neither a node nor code.
    if (token == TokNot) EmitNode(p, OpNot, 1);
    if (token == TokTilde) EmitNode(p, OpTilde, 1);
    if (token == TokMinus) EmitNode(p, OpNegate, 1);
}

// The binary levels, tightest last; each token maps to its template.
struct BinaryLevel {
    struct Entry {
        int32_t token;
        int32_t op;
    } entries[6];
    int32_t count;
};

// The grouping is not that of C in two places. Comparisons bind tighter than shifts, so "1 << 2 <
// 3" is 1 << (2 < 3), or 2. "|" and "^" share a level, so "1 | 1 ^ 1" is (1 | 1) ^ 1, or 0, where
// C gives 1.
constexpr BinaryLevel kBinaryLevels[] = {
    {{{TokOrOr, OpOrOr}}, 1},
    {{{TokAndAnd, OpAndAnd}}, 1},
    {{{TokOr, OpOr}, {TokXor, OpXor}}, 2},
    {{{TokAnd, OpAnd}}, 1},
    {{{TokShl, OpShl}, {TokShr, OpShr}}, 2},
    {{{TokEq, OpEq}, {TokNe, OpNe}, {TokLt, OpLt}, {TokLe, OpLe}, {TokGt, OpGt}, {TokGe, OpGe}}, 6},
    {{{TokPlus, OpPlus}, {TokMinus, OpMinus}}, 2},
    {{{TokStar, OpStar}, {TokSlash, OpSlash}, {TokPercent, OpPercent}}, 3},
};
constexpr int32_t kBinaryLevelCount = int32_t(std::size(kBinaryLevels));

// TokError belongs to no level, so this returns -1 after an error and ends the loops in
// ParseBinary.
int32_t BinaryOp(int32_t level, int32_t token) {
    const BinaryLevel& l = kBinaryLevels[level];
    for (int32_t k = 0; k < l.count; ++k) {
        if (l.entries[k].token == token) return l.entries[k].op;
    }
    return -1;
}

// Level `level`: operand { operator operand }, grouping from the left.
void ParseBinary(Parser& p, int32_t level) {
    if (level == kBinaryLevelCount) {
        ParseUnary(p);
        return;
    }
    ParseBinary(p, level + 1);
    // Each round folds what has been parsed so far into the left operand, so "8 - 4 - 2" is (8 -
    // 4) - 2, or 2.
    for (;;) {
        int32_t op = BinaryOp(level, p.scan.token);
        if (op < 0) return;
        Advance(p);
        ParseBinary(p, level + 1);
        EmitNode(p, op, 2);
    }
}

// ParseConditional: ParseLogicalOr [ "?" ParseConditional ":" ParseConditional ]
void ParseConditional(Parser& p) {
    ParseBinary(p, 0);
    if (p.scan.token != TokQuestion) return;
    Advance(p);
    // Both branches recurse into this function, so "a ? b : c ? d : e" groups to the right. The
    // template is counted once, after all three operands.
    ParseConditional(p);
    if (p.scan.token != TokColon) {
        CompileError(p);
        return;
    }
    Advance(p);
    ParseConditional(p);
    EmitNode(p, OpQuestion, 3);
}

// ParseSequence: ParseConditional { "," ParseConditional }
void ParseSequence(Parser& p) {
    ParseConditional(p);
    while (p.scan.token == TokComma) {
        // The comma template is counted between the two operands, whereas EmitNode counts after
        // them. That is why the node is built by hand below, once the right operand is on the
        // stack.
        EmitOp(p, OpComma);
        Advance(p);
        ParseConditional(p);
        if (!p.failed) {
            // The sequence node carries the discarded left operand and the result.
            Program& program = *p.out;
            Node node{OpComma, 2, 0, int32_t(program.args.size())};
            program.args.push_back(p.stack[p.stack.size() - 2]);
            program.args.push_back(p.stack[p.stack.size() - 1]);
            p.stack.resize(p.stack.size() - 2);
            p.stack.push_back(int32_t(program.nodes.size()));
            program.nodes.push_back(node);
        }
    }
}

// ---- Evaluator ---------------------------------------------------------

int32_t Wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
// Add, Sub and Neg go through unsigned because signed overflow is undefined in C++, while formulas
// need it to wrap.
int32_t Add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t Sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
int32_t Neg(int32_t a) { return int32_t(0u - uint32_t(a)); }
// INT32_MIN has no positive counterpart and comes back unchanged.
int32_t Abs(int32_t a) { return a < 0 ? Neg(a) : a; }
// A logical shift with the count taken modulo 32: shifting -2 right by 1 gives 2147483647. Sar
// below keeps the sign.
int32_t Shr(int32_t a, int32_t k) { return int32_t(uint32_t(a) >> (k & 31)); }
int32_t Sar(int32_t a, int32_t k) { return a >> (k & 31); }  // arithmetic since C++20

// Set when a quotient of one evaluation does not fit 32 bits: the documented
// routine's division traps there, and the value is the module's choice.
int32_t quotientOverflow = 0;

// Division by zero yields 0. Other quotients truncate toward zero, so -7 / 2 is -3.
int32_t Divide(int32_t a, int32_t b) {
    if (b == 0) return 0;
    if (a == INT32_MIN && b == -1) {
        quotientOverflow = 1;
        return INT32_MIN;
    }
    return a / b;
}

int32_t Remainder(int32_t a, int32_t b) {
    if (a == INT32_MIN && b == -1) quotientOverflow = 1;
    // The case of -1 is answered without dividing because INT32_MIN % -1 is undefined in C++; the
    // remainder is 0 for any dividend.
    if (b == 0 || b == -1) return 0;
    return a % b;
}

// A 64-bit quotient that must fit in 32 bits to be defined.
int32_t Quotient64(int64_t a, int32_t b, int32_t* unspecified) {
    // The divisor must not be zero; Mix and Scale test it first. Their dividends are products of
    // two 32-bit values, so the 64-bit division itself cannot overflow.
    int64_t q = a / b;
    if (q < INT32_MIN || q > INT32_MAX) *unspecified = quotientOverflow = 1;
    return Wrap(q);
}

// A full turn is 1024 steps, and the mask wraps any index into it: -256 reads entry 768.
int32_t Cos(const FilterState& st, int32_t index) { return st.cosTable[index & 1023]; }

int32_t Polar(const FilterState& st, int32_t angle, int32_t length) {
    // Adding 8191 before the shift by 14 rounds to the nearest integer, with exact halves going
    // down: length 3 with a table entry of 8192 is 1.5 and gives 1.
    int64_t product = int64_t(length) * Cos(st, angle) + 8191;
    return Wrap(product >> 14);
}

struct Evaluator {
    FilterState* st;
    InputBounds input;
    Evaluation result;
    const Program* program;
};

// An offset outside the input is recorded in outOfBounds and reads as 0, so a formula can be
// evaluated to its end and the caller can check the flag afterwards.
int32_t ReadInput(Evaluator& e, int64_t offset) {
    const uint8_t* address = e.st->inputPixels + offset;
    if (address < e.input.begin || address >= e.input.begin + e.input.size) {
        e.result.outOfBounds = 1;
        return 0;
    }
    return *address;
}

// The upper bound is applied last and wins when low exceeds high.
int32_t Clamp(int32_t v, int32_t low, int32_t high) {
    if (v < low) v = low;
    if (v > high) v = high;
    return v;
}

int32_t Source(Evaluator& e, int32_t a, int32_t b, int32_t c) {
    const FilterState& st = *e.st;
    // A plane outside the range gives 0, while the coordinates below are pulled to the nearest
    // edge. X, Y and Z are exclusive limits, hence the - 1.
    if (c < st.zmin || c >= st.Z) return 0;
    a = Clamp(a, st.xmin, st.X - 1);
    b = Clamp(b, st.ymin, st.Y - 1);
    return ReadInput(e, int64_t(c - st.zmin) + int64_t(b - st.ymin) * st.inputStride +
                            int64_t(a - st.xmin) * (st.Z - st.zmin));
}

int32_t Radial(Evaluator& e, int32_t a, int32_t b, int32_t c) {
    const FilterState& st = *e.st;
    if (c < 0 || c >= st.Z) return 0;
    // Starts from the middle of the area and adds the polar offset. The vertical part uses the
    // angle less 256, a quarter turn, because the cosine of that is the sine of the angle.
    // Positions count from 0 here, whereas Source subtracts the minimums; with minimums of 0 both
    // address the same pixel.
    int32_t h = Add(Shr(st.X - st.xmin, 1), Polar(st, a, b));
    int32_t v = Add(Shr(st.Y - st.ymin, 1), Polar(st, Sub(a, 256), b));
    h = h < 0 ? 0 : (h >= st.X ? st.X - 1 : h);
    v = v < 0 ? 0 : (v >= st.Y ? st.Y - 1 : v);
    return ReadInput(e, int64_t(c) + int64_t(v) * st.inputStride + int64_t(h) * (st.Z - st.zmin));
}

// w holds nine weights row by row, then the divisor. The weights 1,2,1,2,4,2,1,2,1 with divisor 16
// over a flat area of 80 sum to 1280 and give back 80. The result is not limited to 0..255 here.
int32_t Convolve(Evaluator& e, const int32_t* w) {
    const FilterState& st = *e.st;
    if (w[9] == 0) return 0;
    uint32_t sum = 0;
    for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j) {
            // A neighbour outside the area reads the nearest pixel inside.
            int32_t h = Clamp(st.x - 1 + j, st.xmin, st.X - 1);
            int32_t v = Clamp(st.y - 1 + i, st.ymin, st.Y - 1);
            int32_t p = ReadInput(e, int64_t(st.z - st.zmin) + int64_t(v - st.ymin) * st.inputStride +
                                         int64_t(h - st.xmin) * (st.Z - st.zmin));
            sum += uint32_t(w[3 * i + j]) * uint32_t(p);
        }
    }
    return Divide(int32_t(sum), w[9]);
}

int32_t Mix(int32_t a, int32_t b, int32_t c, int32_t d, int32_t* unspecified) {
    if (d == 0) return 0;
    // The two parts are truncated separately, so mix(1, 1, 1, 2) is 0 + 0, not 1. Dividing the
    // combined sum once would change results.
    int32_t first = Quotient64(int64_t(a) * c, d, unspecified);
    int32_t second = Quotient64(int64_t(b) * Sub(d, c), d, unspecified);
    return Add(first, second);
}

// Maps a linearly from b..c to d..e without clamping. For scl(128, 0, 255, 200, 30) the product is
// 128 * -170 = -21760, divided by 255 it is -85, and the result is 115.
int32_t Scale(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t* unspecified) {
    int32_t range = Sub(c, b);
    if (range == 0) return 0;
    int64_t product = int64_t(Sub(a, b)) * Sub(e, d);
    return Add(d, Quotient64(product, range, unspecified));
}

int32_t SquareRoot(int32_t a) {
    // Zero, one and negative values come back as they are. From 2 up, g starts at 1 or more, so
    // the division in the loop never meets zero.
    if (a <= 1) return a;
    uint32_t value = uint32_t(a);
    uint32_t g = value >> 1;
    uint32_t q = 2;
    // Newton steps that stop once the estimate no longer exceeds the quotient. For 10, g goes 5,
    // 3, 3 while q goes 2, 2, 3, and the result is 3.
    while (int32_t(g) > int32_t(q)) {
        q = value / g;
        g = (g + q) >> 1;
    }
    return int32_t(g);
}

int32_t Random(FilterState& st, int32_t a, int32_t b) {
    // Both indices step through entries 1 to 55 and wrap back to 1; entry 0 is not used. Each draw
    // subtracts one entry from the other and stores the difference, so the order of draws
    // determines all later values.
    st.rndNextP = int16_t(st.rndNextP + 1 == 56 ? 1 : st.rndNextP + 1);
    st.rndNext = int16_t(st.rndNext + 1 == 56 ? 1 : st.rndNext + 1);
    int32_t& entry = st.rndTable[st.rndNext];
    entry = Sub(entry, st.rndTable[st.rndNextP]);
    uint32_t v = uint32_t(entry);
    int32_t range = Sub(b, a);
    // Tested after the table has been advanced, so a reversed range returns 0 but still uses up a
    // draw.
    if (range < 0) return 0;
    // Both ends are included: rnd(0, 255) takes the value modulo 256.
    return Add(a, int32_t(v % (uint32_t(range) + 1u)));
}

int32_t Eval(Evaluator& e, int32_t index);

// v holds the arguments, already evaluated by Eval. Several cases write to the state, namely rnd,
// rst and put, so the order of calls matters.
int32_t EvalCall(Evaluator& e, const Node& node, const int32_t* v) {
    FilterState& st = *e.st;
    int32_t* unspecified = &e.result.unspecified;
    switch (node.op) {
    case Op_min: return v[0] < v[1] ? v[0] : v[1];
    case Op_max: return v[0] > v[1] ? v[0] : v[1];
    case Op_abs: return Abs(v[0]);
    // The sum wraps before it is compared with the limit v[2]: add(200, 100, 255) gives 255.
    case Op_add: {
        int32_t sum = Add(v[0], v[1]);
        return sum < v[2] ? sum : v[2];
    }
    case Op_sub: {
        int32_t difference = Sub(v[0], v[1]);
        return difference > v[2] ? difference : v[2];
    }
    case Op_dif: return Abs(Sub(v[0], v[1]));
    case Op_mix: return Mix(v[0], v[1], v[2], v[3], unspecified);
    case Op_scl: return Scale(v[0], v[1], v[2], v[3], v[4], unspecified);
    case Op_sqr: return SquareRoot(v[0]);
    case Op_rnd: return Random(st, v[0], v[1]);
    // Just stores the seed. Random does not read it, so further rnd calls in the same evaluation
    // go on with the current table.
    case Op_rst: st.rstSeed = v[0]; return 0;
    case Op_ctl: return v[0] >= 0 && v[0] <= 7 ? st.ctl[v[0]] : 0;
    case Op_val:
        if (v[0] < 0 || v[0] > 7) return 0;
        // Scales the slider from 0..255 to v[1]..v[2]: a slider at 128 with the range 10 to 20
        // gives 10 + 1280 / 255, or 15.
        return Add(v[1], Divide(int32_t(uint32_t(st.ctl[v[0]]) * uint32_t(Sub(v[2], v[1]))), 255));
    case Op_map:
        if (v[0] < 0 || v[0] > 3) return 0;
        return st.mapTable[v[0]][Clamp(v[1], 0, 255)];
    case Op_src: return Source(e, v[0], v[1], v[2]);
    case Op_cnv: return Convolve(e, v);
    case Op_rad: return Radial(e, v[0], v[1], v[2]);
    case Op_c2d: return AngleOf(st, v[0], v[1], unspecified);
    case Op_c2m: return MagnitudeOf(st, v[0], v[1], unspecified);
    case Op_r2x: return Polar(st, v[0], v[1]);
    case Op_r2y: return Polar(st, Sub(v[0], 256), v[1]);
    // Sine read as a cosine a quarter turn back. Abs relies on the cosine being even. The shift by
    // 5 rounds negative values down, not toward zero.
    case Op_sin: return Cos(st, Abs(Sub(v[0], 256))) >> 5;
    case Op_cos: return Cos(st, Abs(v[0])) >> 5;
    case Op_tan: {
        int32_t c = Cos(st, Abs(v[0]));
        int32_t s = Cos(st, Abs(Sub(v[0], 256)));
        // The ratio of the two table entries times 1024. A zero cosine, which an all-zero table
        // gives for any angle, yields 0 instead of a division by zero.
        return c == 0 ? 0 : (s * 1024) / c;
    }
    // An index outside 0..255 is returned as the value itself. put with such an index stores
    // nothing but still returns its first argument. Cells live in the state and outlast the
    // evaluation.
    case Op_get: return v[0] >= 0 && v[0] <= 255 ? st.cells[v[0]] : v[0];
    case Op_put:
        if (v[1] >= 0 && v[1] <= 255) st.cells[v[1]] = v[0];
        return v[0];
    default: return 0;
    }
}

int32_t EvalOperator(const Node& node, const int32_t* v) {
    int32_t a = v[0];
    int32_t b = node.argCount > 1 ? v[1] : 0;
    switch (node.op) {
    case OpComma: return b;
    // Both branches have been evaluated by now, so a put or rnd in the branch not chosen has taken
    // effect. "&&" and "||" likewise do not short-circuit.
    case OpQuestion: return a != 0 ? v[1] : v[2];
    case OpNot: return a == 0;
    case OpAndAnd: return a != 0 && b != 0;
    case OpOrOr: return a != 0 || b != 0;
    case OpTilde: return ~a;
    case OpAnd: return a & b;
    case OpOr: return a | b;
    case OpXor: return a ^ b;
    case OpEq: return a == b;
    case OpNe: return a != b;
    case OpLt: return a < b;
    case OpLe: return a <= b;
    case OpGt: return a > b;
    case OpGe: return a >= b;
    // The count is taken modulo 32, so 1 << 33 is 2.
    case OpShl: return int32_t(uint32_t(a) << (b & 31));
    case OpShr: return Shr(a, b);
    case OpNegate: return Neg(a);
    case OpPlus: return Add(a, b);
    case OpMinus: return Sub(a, b);
    case OpStar: return int32_t(uint32_t(a) * uint32_t(b));
    case OpSlash: return Divide(a, b);
    case OpPercent: return Remainder(a, b);
    default: return 0;
    }
}

// wr * r + wg * g + wb * b, wrapping.
int32_t Weigh(const int32_t* px, int32_t wr, int32_t wg, int32_t wb) {
    return int32_t(uint32_t(wr) * uint32_t(px[0]) + uint32_t(wg) * uint32_t(px[1]) +
                   uint32_t(wb) * uint32_t(px[2]));
}

int32_t EvalVariable(Evaluator& e, int32_t op) {
    const FilterState& st = *e.st;
    const int32_t* px = st.pixel;
    int32_t* unspecified = &e.result.unspecified;
    switch (op) {
    case Op_r: return px[0];
    case Op_g: return px[1];
    case Op_b: return px[2];
    case Op_a: return px[3];
    case Op_c: {
        // Picks the pixel value of the plane being computed. The limit of 15 keeps the index
        // inside the array.
        int32_t plane = Sub(st.z, st.zmin);
        if (plane < 0 || plane > 15) {
            e.result.outOfBounds = 1;
            return 0;
        }
        return px[plane];
    }
    // The weights add up to 255, not 256, so full white gives 65025 / 256, or 254. Those of u and
    // v add up to 0, so any grey gives 0 there.
    case Op_i: return Divide(Weigh(px, 76, 150, 29), 256);
    case Op_u: return Divide(Weigh(px, -19, -37, 56), 256);
    case Op_v: return Divide(Weigh(px, 78, -65, -13), 256);
    case Op_d:
        return AngleOf(st, Sub(st.x, Shr(st.X - st.xmin, 1)), Sub(st.y, Shr(st.Y - st.ymin, 1)),
                       unspecified);
    // The half size is rounded differently from d: for a width of 5 with xmin 0, d measures from x
    // - 2, while the arithmetic shift of -5 gives -3 and m measures from x - 3.
    case Op_m:
        return MagnitudeOf(st, Add(st.x, Sar(Sub(st.xmin, st.X), 1)),
                           Add(st.y, Sar(Sub(st.ymin, st.Y), 1)), unspecified);
    case Op_M:
        return MagnitudeOf(st, Sar(Sub(st.X, st.xmin), 1), Sar(Sub(st.Y, st.ymin), 1), unspecified);
    case Op_R: case Op_G: case Op_B: case Op_A: case Op_I: case Op_U: case Op_V: case Op_C:
        return 255;
    case Op_D: return 1024;
    case Op_x: return st.x;
    case Op_y: return st.y;
    case Op_z: return st.z;
    case Op_X: return st.X;
    case Op_Y: return st.Y;
    case Op_Z: return st.Z;
    case Op_xmin: return st.xmin;
    case Op_ymin: return st.ymin;
    case Op_zmin: return st.zmin;
    case Op_rmin: return 0;
    case Op_tmax: return 1;
    default: return 0;
    }
}

// Arguments are evaluated first, left to right and without exception, which is what lets a get
// after a comma see the put before it. Ten slots suffice because cnv has the longest argument
// list.
int32_t Eval(Evaluator& e, int32_t index) {
    const Node& node = e.program->nodes[size_t(index)];
    if (node.op == OpNumber) return node.value;
    int32_t v[10] = {};
    for (int32_t k = 0; k < node.argCount; ++k) v[k] = Eval(e, e.program->args[size_t(node.firstArg + k)]);
    // Relies on the enumeration placing the operators up to OpPercent before the variables and
    // functions.
    if (node.op <= OpPercent) return EvalOperator(node, v);
    if (node.argCount == 0) return EvalVariable(e, node.op);
    return EvalCall(e, node, v);
}

// Writes the tree with explicit parentheses so that the grouping shows: "1+2*3" becomes "(1 + (2 *
// 3))".
void Describe(const Program& program, int32_t index, std::string* out) {
    const Node& node = program.nodes[size_t(index)];
    if (node.op == OpNumber) {
        *out += std::to_string(node.value);
        return;
    }
    bool isOperator = node.op <= OpPercent;
    if (node.argCount == 0) {
        *out += kOpNames[node.op];
        return;
    }
    if (!isOperator) *out += kOpNames[node.op];
    *out += '(';
    if (isOperator && node.argCount == 1) *out += node.op == OpNegate ? "-" : kOpNames[node.op];
    for (int32_t k = 0; k < node.argCount; ++k) {
        if (k > 0) {
            if (!isOperator) *out += ", ";
            else if (node.op == OpQuestion) *out += k == 1 ? " ? " : " : ";
            else *out += std::string(" ") + kOpNames[node.op] + " ";
        }
        Describe(program, program.args[size_t(node.firstArg + k)], out);
    }
    *out += ')';
}

}  // namespace

TemplateLengths DocumentedTemplateLengths() {
    TemplateLengths lengths{};
    for (int32_t op = 0; op < OpCount; ++op) lengths.length[op] = kDocumentedLengths[op];
    return lengths;
}

int32_t ReadTemplateLengths(const uint8_t* table, int32_t size, TemplateLengths* out) {
    // Templates missing from the table keep -1, so they fail later in EmitOp, when a formula uses
    // them, and not here.
    for (int16_t& length : out->length) length = -1;
    int32_t offset = 0;
    // Each entry is an 8-byte name, a 2-byte little-endian length and that many bytes of code.
    // Success means reaching an entry whose name starts with zero; running out of data or meeting
    // an unknown name returns 0.
    while (offset + 10 <= size) {
        const uint8_t* entry = table + offset;
        if (entry[0] == 0) return 1;
        // The ninth byte keeps a name that fills all eight bytes terminated.
        char name[9] = {};
        std::memcpy(name, entry, 8);
        int16_t length = int16_t(entry[8] | entry[9] << 8);
        int32_t op = FindOp(name);
        if (op < 0 || length < 0) return 0;
        if (out->length[op] < 0) out->length[op] = length;  // the first entry of a name wins
        offset += 10 + length;
    }
    return 0;
}

// Compiles text[start, end) and fills out with the tree, the code length and the error position.
// The reported offsets count from start, not from the beginning of text.
void CompileText(const char* text, int32_t start, int32_t end, const TemplateLengths& lengths,
                 int32_t capacity, Program* out) {
    *out = Program{};
    Parser p{};
    p.scan.begin = p.scan.cursor = reinterpret_cast<const uint8_t*>(text) + start;
    p.scan.end = reinterpret_cast<const uint8_t*>(text) + end;
    p.lengths = &lengths;
    p.capacity = capacity;
    p.out = out;

    EmitOp(p, OpProlog);
    Advance(p);
    ParseSequence(p);
    EmitOp(p, OpEpilog);

    const Scanner& s = p.scan;
    out->codeLength = p.cursor;
    // cursor is one past the lookahead, so the lookahead is taken off unless the text has ended.
    // For "r g" the unread token is g, which gives start 2 and end 3.
    out->end = int32_t(s.cursor - s.begin) - (s.current != 0 ? 1 : 0);
    out->start = out->end - int32_t(s.tokenLength);
    // Leftover input such as the g in "r g" sets result without the parser having failed.
    // errorRoutine then stays 0 and root still refers to the valid part. Empty text, by contrast,
    // fails in ParsePrimary and gets no root.
    out->result = s.token == TokEnd ? 0 : 1;
    out->errorRoutine = p.failed ? 1 : 0;
    if (!p.failed && p.stack.size() == 1) out->root = p.stack[0];
}

// Returns the direction of (h, v) in 1024 steps per turn, from -512 to 512. The signs are stripped
// and the sides swapped so that the table is needed for one eighth of the circle; flags remembers
// how to undo that.
int32_t AngleOf(const FilterState& st, int32_t h, int32_t v, int32_t* unspecified) {
    if (h == INT32_MIN || v == INT32_MIN) {
        *unspecified = 1;
        return 0;
    }
    int32_t flags = 0;
    if (v < 0) {
        v = -v;
        flags |= 4;
    }
    if (h < 0) {
        h = -h;
        flags |= 3;
    }
    int32_t lo = v;
    int32_t hi = h;
    if (v > h) {
        flags ^= 1;
        lo = h;
        hi = v;
    }
    // From this size on, lo * 1024 no longer fits a positive 32-bit integer.
    if (lo >= (1 << 21)) *unspecified = 1;
    int32_t base = 0;
    // Also covers h and v both zero, where hi would be a zero divisor; the angle is then 0.
    if (lo > 0) {
        uint32_t q = (uint32_t(lo) * 1024u) / uint32_t(hi);
        if (q > 0 && q <= 1024) base = int32_t(uint32_t(st.atanTable[q - 1]) * 512u / 205888u);
    }
    // The order matters: undo the swap, then the left half, then the sign. For h = -1, v = 0 flags
    // is 3 and base goes 0, 256, 512; for h = 0, v = 1 it is 1 and gives 256.
    if (flags & 1) base = 256 - base;
    if (flags & 2) base += 256;
    if (flags & 4) base = -base;
    return base;
}

int32_t MagnitudeOf(const FilterState& st, int32_t h, int32_t v, int32_t* unspecified) {
    if (h == INT32_MIN || v == INT32_MIN) {
        *unspecified = 1;
        return 0;
    }
    h = h < 0 ? -h : h;
    v = v < 0 ? -v : v;
    uint32_t hi = uint32_t(h);
    // Used when both sides are equal, as the ratio would be 1024 and the table is read below that.
    // 100 and 100 give 100 + 41 = 141. This path also keeps two zeros away from the division.
    uint32_t factor = 27146;
    if (h != v) {
        uint32_t lo = uint32_t(h < v ? h : v);
        hi = uint32_t(h < v ? v : h);
        if (lo >= (1u << 21)) *unspecified = 1;
        uint32_t q = (lo * 1024u) / hi;
        factor = q < 1024 ? st.magTable[q] : 0;
    } else if (hi >= (1u << 21)) {
        *unspecified = 1;
    }
    return int32_t(hi + uint32_t((uint64_t(factor) * hi) >> 16));
}

// Changes the state through put, rnd and rst, so evaluating the same program twice can give
// different values. The overflow flag is shared by the whole file and is cleared here, so
// evaluations must not overlap.
Evaluation Evaluate(const Program& program, FilterState* state, InputBounds input) {
    Evaluator e{state, input, Evaluation{}, &program};
    quotientOverflow = 0;
    if (program.root >= 0) e.result.value = Eval(e, program.root);
    e.result.quotientOverflow = quotientOverflow;
    return e.result;
}

std::string DescribeProgram(const Program& program) {
    if (program.root < 0) return program.errorRoutine ? "<error routine>" : "<empty>";
    std::string out;
    Describe(program, program.root, &out);
    return out;
}

}  // namespace reference
