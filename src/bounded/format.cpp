// The printf engine, one state machine for narrow and wide output, and the
// bounded printf family built on it.
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <type_traits>

#include "bounded/ost_internal.h"
#include "quilex/bounded/securec.h"

namespace {

// Walks a format string one character at a time, using a class and state table to parse each
// conversion, and writes text into a buffer that is never overrun. A completed conversion goes to
// the integer, character/string or floating-point formatter, and these share one argument list and
// one output cursor. VsnprintfImpl reports a bad format and a full buffer as different negative
// codes. The exported functions check the destination first, then decide from those codes whether
// cut text is kept, emptied or counted as success.
constexpr int kFormatError = -1;
// Kept apart from kFormatError because the engine leaves cut text in place for this code, while a
// format error empties the destination.
constexpr int kNoRoom = -2;

// Checked before multiplying by ten: 21474836 can still grow to at most 214748369, which fits an
// int.
constexpr int kMaxWidthBeforeDigit = 21474836;   // a width above this cannot take another digit
constexpr int kMaxArgWidth = 214748360;          // widths and precisions from arguments
constexpr int kMaxIntPrecision = 512;
constexpr int kDigitBuffer = 512;
constexpr int kFloatLocalBuffer = 512;
constexpr int kMaxDoublePrecision = 214748011;
constexpr int kMaxLongDoublePrecision = 214743388;
constexpr int kDoubleExtra = 351;
constexpr int kLongDoubleExtra = 4974;

// The order matters: the states from kNormal to kSize are the column numbers of kNextState, so
// kType and kInvalid must stay behind them.
enum State { kNormal, kPercent, kFlag, kWidth, kDot, kPrecision, kSize, kType, kInvalid };
enum Class { kClsOther, kClsPercent, kClsDot, kClsStar, kClsZero, kClsDigit, kClsFlag, kClsSize, kClsType };

// Next state by class (rows) and current state (columns normal .. size; the
// type state looks up as normal).
const unsigned char kNextState[9][7] = {
    /* other   */ {kNormal, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid},
    /* percent */ {kPercent, kNormal, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid},
    /* dot     */ {kNormal, kDot, kDot, kDot, kInvalid, kInvalid, kInvalid},
    /* star    */ {kNormal, kWidth, kWidth, kInvalid, kPrecision, kInvalid, kInvalid},
    /* zero    */ {kNormal, kFlag, kFlag, kWidth, kPrecision, kPrecision, kInvalid},
    /* digit   */ {kNormal, kWidth, kWidth, kWidth, kPrecision, kPrecision, kInvalid},
    /* flag    */ {kNormal, kFlag, kFlag, kFlag, kInvalid, kInvalid, kInvalid},
    /* size    */ {kNormal, kSize, kSize, kSize, kSize, kSize, kSize},
    /* type    */ {kNormal, kType, kType, kType, kType, kType, kType},
};

// The letter n is not listed, so "%n" falls into kClsOther, reaches kInvalid and fails the call
// without reading an argument.
Class ClassOf(unsigned long ch)
{
    // Bytes of multibyte characters land here. They are copied as ordinary text between
    // conversions, but inside a conversion they make the format invalid.
    if (ch > 126) {
        return kClsOther;
    }
    switch (ch) {
        case '%': return kClsPercent;
        case '.': return kClsDot;
        case '*': return kClsStar;
        // Zero has its own class because it is a flag straight after the percent sign but a digit
        // once a width or precision has begun: "%010d" is the zero flag and then width 10.
        case '0': return kClsZero;
        case ' ': case '#': case '+': case '-': return kClsFlag;
        case 'I': case 'L': case 'N': case 'Z': case 'h': case 'j': case 'l': case 'q': case 't': case 'w':
        case 'z': return kClsSize;
        case 'C': case 'E': case 'F': case 'G': case 'S': case 'X': case 'c': case 'd': case 'e': case 'f':
        case 'g': case 'i': case 'o': case 'p': case 's': case 'u': case 'x': return kClsType;
        default: return (ch >= '1' && ch <= '9') ? kClsDigit : kClsOther;
    }
}

// Bits collected in Spec::flags. Left alignment beats zero padding in EmitField, and the sign flag
// beats the space flag in FormatInteger.
enum Flag : unsigned {
    kFlagLeft = 1U << 0,
    kFlagSign = 1U << 1,
    kFlagSpace = 1U << 2,
    kFlagZero = 1U << 3,
    kFlagAlt = 1U << 4,
};

// Bits collected in Spec::size; several can be set at once. A single l sets kSize64 for integers
// and kSizeL for characters and strings, and each formatter tests only the bits it cares about.
enum Size : unsigned {
    kSizeShort = 1U << 0,       // h
    kSizeChar = 1U << 1,        // hh
    kSize64 = 1U << 2,          // l ll L q j z Z t I64 I
    kSizeLongDouble = 1U << 3,  // L q
    kSizeL = 1U << 4,           // a single l
    kSizeW = 1U << 5,           // w
};

// Everything parsed for one conversion, reset at each percent sign that starts one. A precision of
// -1 means none was given, which differs from an explicit 0.
struct Spec {
    unsigned flags;
    unsigned size;
    int width;
    int precision;
    // Set once a star has supplied the value, so that digits following the star do not alter it.
    bool widthArg;
    bool precisionArg;
};

// Wraps the list so it can be passed by reference on platforms where va_list is an array type.
// Each formatter then advances the same list, and the next conversion reads the next argument.
struct Args {
    va_list ap;
};

// Destination with its remaining capacity; every character needs one unit.
template <typename CharT>
struct Out {
    CharT *dest;
    size_t remaining;
    int count;
    // A refused character leaves the buffer and both counters untouched, so count plus remaining
    // stays equal to the initial capacity.
    bool Put(CharT c)
    {
        if (remaining == 0) {
            return false;
        }
        dest[count++] = c;
        --remaining;
        return true;
    }
};

// What a conversion produces: a run of narrow or of wide characters.
struct Text {
    const char *narrow = nullptr;
    const wchar_t *wide = nullptr;
    size_t len = 0;  // in characters of its own kind
};

// kEmitBadChar ends as a format error and empties the output, while kEmitNoRoom keeps what was
// already written.
enum EmitResult { kEmitOk, kEmitNoRoom, kEmitBadChar };

// Narrow output of narrow text.
EmitResult EmitText(Out<char> &out, const Text &t)
{
    if (t.narrow != nullptr) {
        for (size_t i = 0; i < t.len; ++i) {
            if (!out.Put(t.narrow[i])) {
                return kEmitNoRoom;
            }
        }
        return kEmitOk;
    }
    for (size_t i = 0; i < t.len; ++i) {
        char mb[MB_LEN_MAX];
        // A fresh state for each character, so every one is converted on its own and no shift
        // state carries over.
        std::mbstate_t st{};
        size_t n = std::wcrtomb(mb, t.wide[i], &st);
        if (n == static_cast<size_t>(-1)) {
            return kEmitBadChar;
        }
        for (size_t k = 0; k < n; ++k) {
            if (!out.Put(mb[k])) {
                return kEmitNoRoom;
            }
        }
    }
    return kEmitOk;
}

// Wide output: narrow text becomes one wide character per multibyte sequence.
EmitResult EmitText(Out<wchar_t> &out, const Text &t)
{
    if (t.wide != nullptr) {
        for (size_t i = 0; i < t.len; ++i) {
            if (!out.Put(t.wide[i])) {
                return kEmitNoRoom;
            }
        }
        return kEmitOk;
    }
    size_t i = 0;
    while (i < t.len) {
        wchar_t wc = 0;
        // As in the narrow form, each sequence starts from a fresh state. The bytes left in the
        // text bound the read, so a sequence cut off at the end gives -2 and is rejected like an
        // invalid one.
        std::mbstate_t st{};
        size_t n = std::mbrtowc(&wc, t.narrow + i, t.len - i, &st);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            return kEmitBadChar;
        }
        if (n == 0) {
            n = 1;  // an embedded NUL character
        }
        if (!out.Put(wc)) {
            return kEmitNoRoom;
        }
        i += n;
    }
    return kEmitOk;
}

template <typename CharT>
EmitResult EmitRepeat(Out<CharT> &out, CharT c, int n)
{
    for (int i = 0; i < n; ++i) {
        if (!out.Put(c)) {
            return kEmitNoRoom;
        }
    }
    return kEmitOk;
}

// Padding, prefix and text of every conversion but floating point.
template <typename CharT>
EmitResult EmitField(Out<CharT> &out, const Spec &spec, const char *prefix, int prefixLen, const Text &text)
{
    // Computed in long long because the text length may exceed the width by far; a negative result
    // means no padding. Width 8 with prefix "0x" and text "ff" leaves 8 - 2 - 2 = 4. The length
    // counts characters of the text's own kind, before any conversion.
    long long padding = static_cast<long long>(spec.width) - static_cast<long long>(text.len) - prefixLen;
    int pad = padding > 0 ? static_cast<int>(padding) : 0;
    bool left = (spec.flags & kFlagLeft) != 0;
    bool zero = (spec.flags & kFlagZero) != 0;
    EmitResult r = kEmitOk;
    if (!left && !zero) {
        r = EmitRepeat(out, static_cast<CharT>(' '), pad);
        if (r != kEmitOk) {
            return r;
        }
    }
    // A null prefix is passed with length 0, so the loops in EmitText never touch the pointer.
    Text pre;
    pre.narrow = prefix;
    pre.len = static_cast<size_t>(prefixLen);
    r = EmitText(out, pre);
    if (r != kEmitOk) {
        return r;
    }
    // Zeros go between prefix and digits, unlike spaces, which go outside both. For width 8 this
    // gives "0x0000ff" here and "    0xff" with spaces.
    if (zero && !left) {
        r = EmitRepeat(out, static_cast<CharT>('0'), pad);
        if (r != kEmitOk) {
            return r;
        }
    }
    r = EmitText(out, text);
    if (r != kEmitOk) {
        return r;
    }
    if (left) {
        r = EmitRepeat(out, static_cast<CharT>(' '), pad);
    }
    return r;
}

// Fetches the argument by size and sign, reduces it to a magnitude plus prefix, builds the digits
// backwards in a local buffer and leaves padding to EmitField. It changes the flags and precision
// in spec, which is harmless because spec is reset at the next conversion.
template <typename CharT>
EmitResult FormatInteger(Out<CharT> &out, Spec &spec, CharT type, Args &args)
{
    bool isSigned = (type == 'd' || type == 'i');
    unsigned base = 10;
    const char *digits = "0123456789abcdefx";
    char prefix[2];
    int prefixLen = 0;
    uint64_t value;
    bool negative = false;

    if (type == 'p') {
        base = 16;
        // Replaces any precision given for a pointer. The value 0 also avoids the default minimum
        // of one digit below.
        spec.precision = 0;
        void *ptr = va_arg(args.ap, void *);
        value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ptr));
        if (ptr == nullptr) {
            static const char kNil[] = "(nil)";
            Text t;
            t.narrow = kNil;
            t.len = 5;
            // Stops "(nil)" from being padded with zeros; it is filled with spaces instead.
            spec.flags &= ~static_cast<unsigned>(kFlagZero);
            return EmitField(out, spec, prefix, 0, t);
        }
        prefix[0] = '0';
        // Entry 16 of the digit string is the letter of the hex prefix, so switching to the
        // upper-case string changes digits and prefix together.
        prefix[1] = digits[16];
        prefixLen = 2;
    } else {
        if (type == 'o') {
            base = 8;
        } else if (type == 'x' || type == 'X') {
            base = 16;
            if (type == 'X') {
                digits = "0123456789ABCDEFX";
            }
            if (spec.flags & kFlagAlt) {
                prefix[0] = '0';
                prefix[1] = digits[16];
                prefixLen = 2;
            }
        }
        if (spec.size & kSize64) {
            long long v = va_arg(args.ap, long long);
            if (isSigned && v < 0) {
                negative = true;
                // Negating in unsigned arithmetic keeps the smallest long long well defined: its
                // magnitude, 2 to the power 63, has no signed representation.
                value = 0 - static_cast<uint64_t>(v);
            } else {
                value = static_cast<uint64_t>(v);
            }
        } else {
            // Narrow arguments arrive promoted to int, so they are cut back to their real size
            // here. With "%hhd" 300 becomes 44, and with "%hhu" -1 becomes 255.
            int v = va_arg(args.ap, int);
            // Wide enough to hold any unsigned int and to negate the smallest int without
            // overflow.
            long long sv;
            if (spec.size & kSizeChar) {
                sv = isSigned ? static_cast<long long>(static_cast<signed char>(v))
                              : static_cast<long long>(static_cast<unsigned char>(v));
            } else if (spec.size & kSizeShort) {
                sv = isSigned ? static_cast<long long>(static_cast<short>(v))
                              : static_cast<long long>(static_cast<unsigned short>(v));
            } else {
                sv = isSigned ? static_cast<long long>(v) : static_cast<long long>(static_cast<unsigned>(v));
            }
            negative = sv < 0;
            value = negative ? static_cast<uint64_t>(-sv) : static_cast<uint64_t>(sv);
        }
    }

    // Filled from the end towards the front. Precision is capped at 512 and at most one octal zero
    // is added, so the two spare places are enough.
    char buffer[kDigitBuffer + 2];
    char *end = buffer + sizeof(buffer);
    char *p = end;
    // Zero produces no digits here; the precision loop below supplies its "0". With an explicit
    // precision of 0 the value therefore prints as nothing.
    for (uint64_t v = value; v != 0; v /= base) {
        *--p = digits[v % base];
    }
    // A zero value carries no hex prefix, so "%#x" prints plain "0".
    if (value == 0 && base == 16) {
        prefixLen = 0;
    }
    int precision = spec.precision;
    if (precision < 0) {
        precision = 1;
    } else {
        // An explicit precision cancels zero padding: "%05.2d" with 7 gives three spaces and "07".
        // Pointers are exempt because their precision was set above and not by the format.
        if (type != 'p') {
            spec.flags &= ~static_cast<unsigned>(kFlagZero);
        }
        if (precision > kMaxIntPrecision) {
            precision = kMaxIntPrecision;
        }
    }
    while (end - p < precision) {
        *--p = '0';
    }
    // The alternate octal form guarantees a leading zero without doubling one that precision
    // already supplied. 8 becomes "010", and 0 with precision 0 still prints "0".
    if (type == 'o' && (spec.flags & kFlagAlt) && (p == end || *p != '0')) {
        *--p = '0';
    }
    // The sign travels as a prefix, not as a digit, so zero padding falls behind it: "%05d" with
    // -42 gives "-0042". Unsigned types ignore the plus and space flags.
    if (isSigned) {
        if (negative) {
            prefix[0] = '-';
            prefixLen = 1;
        } else if (spec.flags & kFlagSign) {
            prefix[0] = '+';
            prefixLen = 1;
        } else if (spec.flags & kFlagSpace) {
            prefix[0] = ' ';
            prefixLen = 1;
        }
    }
    Text t;
    t.narrow = p;
    t.len = static_cast<size_t>(end - p);
    return EmitField(out, spec, prefix, prefixLen, t);
}

// Whether c, C, s and S take wide text in the engine of the given character.
template <typename CharT>
bool WideChar(const Spec &spec, CharT type);
template <>
bool WideChar<char>(const Spec &spec, char type)
{
    // In the narrow engine l or w selects wide text for all four letters.
    if (spec.size & (kSizeL | kSizeW)) {
        return true;
    }
    // Capital letters mean wide text here unless h or hh turns them back to narrow.
    return (type == 'C' || type == 'S') && !(spec.size & (kSizeShort | kSizeChar));
}
template <>
bool WideChar<wchar_t>(const Spec &spec, wchar_t type)
{
    // The wide engine reverses the default: a plain c is wide, and a capital C is narrow unless l
    // or w is given.
    if (type == 'c') {
        return !(spec.size & (kSizeShort | kSizeChar));
    }
    if (type == 'C') {
        return (spec.size & (kSizeL | kSizeW)) != 0;
    }
    return (spec.size & kSizeL) != 0;  // s and S
}

template <typename CharT>
EmitResult FormatCharOrString(Out<CharT> &out, Spec &spec, CharT type, Args &args)
{
    // Characters and strings are always padded with spaces, even if the format has a zero flag.
    spec.flags &= ~static_cast<unsigned>(kFlagZero);
    bool wide = WideChar<CharT>(spec, type);
    Text t;
    if (type == 'c' || type == 'C') {
        int v = va_arg(args.ap, int);
        // Both forms live in this frame. The Text points at one of them, which is valid because
        // EmitField finishes with it before returning.
        char nc = static_cast<char>(v);
        wchar_t wc = static_cast<wchar_t>(v);
        if (wide) {
            t.wide = &wc;
        } else {
            t.narrow = &nc;
        }
        t.len = 1;
        return EmitField(out, spec, nullptr, 0, t);
    }
    if (wide) {
        const wchar_t *s = va_arg(args.ap, const wchar_t *);
        // The replacement text is treated like any other string, so a precision still cuts it:
        // "%.3s" prints "(nu".
        if (s == nullptr) {
            s = L"(null)";
        }
        size_t len;
        if (spec.precision >= 0) {
            // With a precision no more than that many characters are examined, so the array needs
            // no terminator when it is at least that long.
            len = wcsnlen(s, static_cast<size_t>(spec.precision));
        } else {
            len = std::wcslen(s);
            // A string this long is printed as an empty one; the width still applies.
            if (len >= (1UL << 29)) {
                len = 0;
            }
        }
        t.wide = s;
        t.len = len;
    } else {
        const char *s = va_arg(args.ap, const char *);
        if (s == nullptr) {
            s = "(null)";
        }
        size_t len;
        if (spec.precision >= 0) {
            // As in the wide branch, the precision limits how far the string is read.
            len = strnlen(s, static_cast<size_t>(spec.precision));
        } else {
            len = std::strlen(s);
            if (len >= (1UL << 31)) {
                len = 0;
            }
        }
        t.narrow = s;
        t.len = len;
    }
    return EmitField(out, spec, nullptr, 0, t);
}

// Builds "%<flags><width>.<precision>[L]<letter>" for the C library.
size_t NormalisedFloatConversion(char *buf, const Spec &spec, int precision, bool longDouble, char letter)
{
    // The caller's buffer must hold the longest result: percent sign, five flags, nine width
    // digits, dot, nine precision digits, L, letter and terminator make 28, within the 48
    // FormatFloat provides.
    size_t n = 0;
    buf[n++] = '%';
    if (spec.flags & kFlagLeft) buf[n++] = '-';
    if (spec.flags & kFlagSign) buf[n++] = '+';
    if (spec.flags & kFlagSpace) buf[n++] = ' ';
    if (spec.flags & kFlagAlt) buf[n++] = '#';
    if (spec.flags & kFlagZero) buf[n++] = '0';
    char digits[16];
    // A width of 0 is left out, since a written 0 would be read as the zero flag. Digits come out
    // lowest first and are copied back in reverse: 120 is collected as 0, 2, 1.
    if (spec.width > 0) {
        int len = 0;
        for (int w = spec.width; w != 0; w /= 10) {
            digits[len++] = static_cast<char>('0' + w % 10);
        }
        while (len > 0) {
            buf[n++] = digits[--len];
        }
    }
    buf[n++] = '.';
    int len = 0;
    int pr = precision;
    // The do loop writes one digit even for precision 0, giving ".0" explicitly.
    do {
        digits[len++] = static_cast<char>('0' + pr % 10);
        pr /= 10;
    } while (pr != 0);
    while (len > 0) {
        buf[n++] = digits[--len];
    }
    if (longDouble) {
        buf[n++] = 'L';
    }
    buf[n++] = letter;
    buf[n] = '\0';
    return n;
}

// Rebuilds the conversion with all stars resolved, lets the C library format it into a temporary
// buffer and copies the result out. The library applies sign, padding and width, so EmitField is
// not involved.
template <typename CharT>
EmitResult FormatFloat(Out<CharT> &out, Spec &spec, CharT type, Args &args)
{
    bool longDouble = (spec.size & kSizeLongDouble) != 0;
    long double ldValue = 0;
    double dValue = 0;
    // The argument is taken before any early return, so later conversions still read the right
    // one.
    if (longDouble) {
        ldValue = va_arg(args.ap, long double);
    } else {
        dValue = va_arg(args.ap, double);
    }
    int precision = spec.precision < 0 ? 6 : spec.precision;
    if (precision > (longDouble ? kMaxLongDoublePrecision : kMaxDoublePrecision)) {
        return kEmitOk;  // cannot be formatted: nothing written
    }
    // Room for the text on top of the precision. The largest double in f form has 309 digits
    // before the point; with sign, point and terminator that is 312 beyond the precision, within
    // the 351 added.
    long long bufSize = static_cast<long long>(precision) + (longDouble ? kLongDoubleExtra : kDoubleExtra);
    if (spec.width > bufSize) {
        bufSize = static_cast<long long>(spec.width) + 2;
    }
    char local[kFloatLocalBuffer];
    char *buf = local;
    // A double with the default precision needs 6 + 351 = 357 and stays in the local buffer,
    // unless a large width raises it. A long double always goes to the heap, since its extra alone
    // exceeds 512.
    if (bufSize > kFloatLocalBuffer) {
        buf = static_cast<char *>(std::malloc(static_cast<size_t>(bufSize)));
        if (buf == nullptr) {
            return kEmitOk;
        }
    }
    char conv[48];
    NormalisedFloatConversion(conv, spec, precision, longDouble, static_cast<char>(type));
    int r;
    // Both calls produce narrow text; for wide output EmitText widens it afterwards.
    if (sizeof(CharT) == 1) {
        r = longDouble ? OstFormatFloatText(buf, conv, ldValue) : OstFormatFloatText(buf, conv, dValue);
    } else {
        r = longDouble ? OstFormatFloatTextW(buf, conv, ldValue) : OstFormatFloatTextW(buf, conv, dValue);
    }
    EmitResult result = kEmitOk;
    // A failed or oversized result writes nothing, and the rest of the format carries on.
    if (r >= 0 && r < bufSize) {
        Text t;
        t.narrow = buf;
        t.len = static_cast<size_t>(r);
        result = EmitText(out, t);
    }
    if (buf != local) {
        std::free(buf);
    }
    return result;
}

template <typename CharT>
bool IsOneOf(CharT c, const char *set)
{
    for (; *set != '\0'; ++set) {
        if (c == static_cast<CharT>(*set)) {
            return true;
        }
    }
    return false;
}

// Returns the length without the terminator, or kFormatError or kNoRoom. The capacity must not be
// 0, because both failure paths write into the buffer.
template <typename CharT>
int VsnprintfImpl(CharT *dest, size_t capacity, const CharT *format, va_list argList)
{
    Out<CharT> out{dest, capacity, 0};
    Args args;
    // Works on a copy, so the caller's list is not advanced. Errors leave the loop with break
    // rather than return, so that va_end is reached.
    va_copy(args.ap, argList);
    Spec spec{};
    State state = kNormal;
    int result = 0;
    const CharT *p = format;
    for (; *p != 0; ++p) {
        CharT ch = *p;
        State prev = state;
        // The table has no column for kType: a finished conversion is followed by ordinary text or
        // a new percent sign, just like kNormal.
        int column = (prev == kType) ? kNormal : prev;
        state = static_cast<State>(kNextState[ClassOf(static_cast<unsigned long>(
            static_cast<std::make_unsigned_t<CharT>>(ch)))][column]);
        EmitResult er = kEmitOk;
        switch (state) {
            case kNormal:
                // Also prints the second sign of "%%", which the table sends from kPercent back to
                // kNormal.
                er = out.Put(ch) ? kEmitOk : kEmitNoRoom;
                break;
            case kPercent:
                spec = Spec{0, 0, 0, -1, false, false};
                break;
            case kFlag:
                switch (static_cast<char>(ch)) {
                    case '-': spec.flags |= kFlagLeft; break;
                    case '+': spec.flags |= kFlagSign; break;
                    case ' ': spec.flags |= kFlagSpace; break;
                    case '#': spec.flags |= kFlagAlt; break;
                    default: spec.flags |= kFlagZero; break;
                }
                break;
            case kWidth:
                if (ch == '*') {
                    // Held in long long so that negating the smallest int cannot overflow. A
                    // negative width means left alignment with its absolute value: -5 acts like
                    // "%-5d".
                    long long w = va_arg(args.ap, int);
                    spec.widthArg = true;
                    if (w < 0) {
                        spec.flags |= kFlagLeft;
                        w = -w;
                    }
                    if (w > kMaxArgWidth) {
                        // This break leaves only the switch; the check after it sees kInvalid and
                        // ends the loop.
                        state = kInvalid;
                        break;
                    }
                    spec.width = static_cast<int>(w);
                } else if (spec.widthArg) {
                    // digits after a star are ignored
                } else if (prev == kPercent || prev == kFlag) {
                    spec.width = static_cast<int>(ch - '0');
                } else {
                    if (spec.width > kMaxWidthBeforeDigit) {
                        state = kInvalid;
                        break;
                    }
                    spec.width = spec.width * 10 + static_cast<int>(ch - '0');
                }
                break;
            case kDot:
                // A dot with no digits after it therefore means precision 0, not the default.
                spec.precision = 0;
                break;
            case kPrecision:
                if (ch == '*') {
                    int pr = va_arg(args.ap, int);
                    spec.precisionArg = true;
                    if (pr > kMaxArgWidth) {
                        state = kInvalid;
                        break;
                    }
                    // A negative precision argument counts as not given, so the defaults apply
                    // again.
                    spec.precision = pr < 0 ? -1 : pr;
                } else if (spec.precisionArg) {
                    // digits after a star are ignored
                } else {
                    if (spec.precision > kMaxWidthBeforeDigit) {
                        state = kInvalid;
                        break;
                    }
                    spec.precision = spec.precision * 10 + static_cast<int>(ch - '0');
                }
                break;
            case kSize:
                switch (static_cast<char>(ch)) {
                    case 'h':
                        // Looking one character ahead stays inside the string, since the current
                        // one is not the terminator. The second h is consumed here.
                        if (p[1] == 'h') {
                            spec.size |= kSizeChar;
                            ++p;
                        } else {
                            spec.size |= kSizeShort;
                        }
                        break;
                    case 'l':
                        if (p[1] == 'l') {
                            spec.size |= kSize64;
                            ++p;
                        } else {
                            spec.size |= kSize64 | kSizeL;
                        }
                        break;
                    case 'L':
                    case 'q':
                        // One modifier serves two formatters: integers read a long long because of
                        // kSize64, floating point reads a long double.
                        spec.size |= kSize64 | kSizeLongDouble;
                        break;
                    case 'j':
                    case 'z':
                    case 'Z':
                    case 't':
                        spec.size |= kSize64;
                        break;
                    case 'w':
                        spec.size |= kSizeW;
                        break;
                    case 'I':
                        // The second look ahead happens only if the first matched, so it cannot
                        // pass the terminator. I64 and I32 are consumed whole because their digits
                        // would be invalid in the kSize state.
                        if (p[1] == '6' && p[2] == '4') {
                            spec.size |= kSize64;
                            p += 2;
                        } else if (p[1] == '3' && p[2] == '2') {
                            spec.size &= ~static_cast<unsigned>(kSize64);
                            p += 2;
                        } else if (IsOneOf(p[1], "diouxX")) {
                            spec.size |= kSize64;
                        } else {
                            // not a size: the I is ordinary text
                            state = kNormal;
                            // The conversion begun by the percent sign is dropped: "%Iy" prints
                            // "Iy".
                            er = out.Put(ch) ? kEmitOk : kEmitNoRoom;
                        }
                        break;
                    default:  // N
                        break;
                }
                break;
            case kType:
                if (IsOneOf(ch, "diuoxXp")) {
                    er = FormatInteger(out, spec, ch, args);
                } else if (IsOneOf(ch, "cCsS")) {
                    er = FormatCharOrString(out, spec, ch, args);
                } else {
                    // The classes let only e, f, g and their capitals through to this branch.
                    er = FormatFloat(out, spec, ch, args);
                }
                break;
            default:
                break;
        }
        if (state == kInvalid || er == kEmitBadChar) {
            result = kFormatError;
            break;
        }
        if (er == kEmitNoRoom) {
            result = kNoRoom;
            break;
        }
    }
    va_end(args.ap);
    // The format ended in the middle of a conversion, as in "50%".
    if (result == 0 && state != kNormal && state != kType) {
        result = kFormatError;
    }
    // The terminator goes through Put as well, so it needs a place of its own: "abcd" does not fit
    // a capacity of 4 and is cut to "abc" below.
    if (result == 0 && !out.Put(0)) {
        result = kNoRoom;
    }
    if (result == kNoRoom) {
        dest[capacity - 1] = 0;
        return kNoRoom;
    }
    if (result == kFormatError) {
        dest[0] = 0;
        return kFormatError;
    }
    // Put counted the terminator too, so it is taken off.
    return out.count - 1;
}

template <typename CharT>
inline bool ArgsValid(CharT *dest, size_t destMax, const CharT *format)
{
    return dest != nullptr && format != nullptr && destMax != 0 && destMax <= ost::Limits<CharT>::kMax;
}

template <typename CharT>
inline void EmptyIfUsable(CharT *dest, size_t destMax)
{
    // Clears only when the size itself is believable; with a size of 0 or above the limit the
    // buffer is left untouched.
    if (dest != nullptr && destMax != 0 && destMax <= ost::Limits<CharT>::kMax) {
        dest[0] = 0;
    }
}

template <typename CharT>
int Vsprintf(CharT *dest, size_t destMax, const CharT *format, va_list argList)
{
    if (!ArgsValid(dest, destMax, format)) {
        EmptyIfUsable(dest, destMax);
        return -1;
    }
    int r = VsnprintfImpl(dest, destMax, format, argList);
    // All or nothing: running out of room empties the text just as a bad format does.
    if (r < 0) {
        dest[0] = 0;
        return -1;
    }
    return r;
}

}  // namespace

extern "C" {

// Variadic only to build the va_list that vsprintf takes. The call has no bound, so the buffer
// must already be large enough for the conversion.
int OstFormatFloatText(char *buffer, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = std::vsprintf(buffer, format, ap);
    va_end(ap);
    return r;
}

int OstFormatFloatTextW(char *buffer, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = std::vsprintf(buffer, format, ap);
    va_end(ap);
    return r;
}

int OstVsnprintfImpl(char *string, size_t count, const char *format, va_list argList)
{
    return VsnprintfImpl(string, count, format, argList);
}

int OstVswprintfImpl(wchar_t *string, size_t count, const wchar_t *format, va_list argList)
{
    return VsnprintfImpl(string, count, format, argList);
}

int vsprintf_s(char *strDest, size_t destMax, const char *format, va_list argList)
{
    return Vsprintf(strDest, destMax, format, argList);
}

int sprintf_s(char *strDest, size_t destMax, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = Vsprintf(strDest, destMax, format, ap);
    va_end(ap);
    return r;
}

int vswprintf_s(wchar_t *strDest, size_t destMax, const wchar_t *format, va_list argList)
{
    return Vsprintf(strDest, destMax, format, argList);
}

int swprintf_s(wchar_t *strDest, size_t destMax, const wchar_t *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = Vsprintf(strDest, destMax, format, ap);
    va_end(ap);
    return r;
}

int vsnprintf_s(char *strDest, size_t destMax, size_t count, const char *format, va_list argList)
{
    if (!ArgsValid(strDest, destMax, format) || count > ost::kStringMax - 1) {
        EmptyIfUsable(strDest, destMax);
        return -1;
    }
    // Here count is the real limit, so being cut is expected: destMax 10 and count 3 with "hello"
    // leaves "hel" and returns -1. The extra place is for the terminator.
    if (count < destMax) {
        int r = VsnprintfImpl(strDest, count + 1, format, argList);
        return r < 0 ? -1 : r;  // a cut text stays, cut to count characters
    }
    int r = VsnprintfImpl(strDest, destMax, format, argList);
    // The buffer is now the limit, so running out of room is an error and empties it: destMax 4
    // and count 20 with "hello" leaves an empty string.
    if (r < 0) {
        strDest[0] = 0;
        return -1;
    }
    return r;
}

int snprintf_s(char *strDest, size_t destMax, size_t count, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vsnprintf_s(strDest, destMax, count, format, ap);
    va_end(ap);
    return r;
}

int vsnprintf_truncated_s(char *strDest, size_t destMax, const char *format, va_list argList)
{
    if (!ArgsValid(strDest, destMax, format)) {
        EmptyIfUsable(strDest, destMax);
        return -1;
    }
    int r = VsnprintfImpl(strDest, destMax, format, argList);
    // Cut text counts as success: destMax 4 with "hello" leaves "hel" and returns 3, the same
    // value as for a text that fits exactly.
    if (r == kNoRoom) {
        return static_cast<int>(destMax - 1);
    }
    if (r < 0) {
        strDest[0] = 0;
        return -1;
    }
    return r;
}

int snprintf_truncated_s(char *strDest, size_t destMax, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vsnprintf_truncated_s(strDest, destMax, format, ap);
    va_end(ap);
    return r;
}

}  // extern "C"
