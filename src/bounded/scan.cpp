// The scanf engine, one state machine for narrow and wide input, and the
// bounded scanf family built on it.
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <type_traits>

#include "bounded/ost_internal.h"
#include "bounded/scan_internal.h"
#include "quilex/bounded/securec.h"

namespace {

// Implements the bounded scanf family, in which the c, s and [ conversions take a buffer size as
// an unsigned argument after the pointer. The public functions wrap their text or stream in an
// OstInputSource and run a Scanner over it, with CharT selecting narrow or wide input. The Scanner
// walks the format, decodes each conversion into a ScanSpec and pulls characters through
// GetInputChar, giving back at most the last one it read. The result rests on the fields stored,
// whether the input ended and whether a conversion completed. FinishSource has to follow the walk,
// because it frees the chunk buffer and corrects the file position.
constexpr long kEnd = -1;      // end of input
constexpr long kNotRead = -2;  // the field's width allows no further character
// The input ended with nothing stored and no conversion completed. ScanText and ScanFile fold this
// value and kEngineError into -1, while OstInputS and OstInputSW hand both out as they are.
constexpr int kEngineEnded = -1;
constexpr int kEngineError = -2;
// Tested before a further digit is taken in: 21474836 followed by 9 still gives a width of
// 214748369, while 21474837 followed by any digit is a format error.
constexpr long kMaxWidthBeforeDigit = 21474836;
constexpr size_t kChunk = 1024;
// Both buffers hold one chunk plus what may stand before it: the bytes read while looking for a
// byte-order mark, or the partial unit kept by a refill.
constexpr size_t kNarrowBuffer = 1028;
constexpr size_t kWideBuffer = 1030;
constexpr size_t kFloatText = 350;
constexpr size_t kFloatTextLimit = 214748360;
constexpr size_t kMaxMultibyte = 6;
constexpr int kMaxWideToNarrow = 17;

// ---------------------------------------------------------------------------
// Reading characters
// ---------------------------------------------------------------------------

template <typename CharT>
struct Units;
template <>
struct Units<char> {
    static constexpr size_t kSize = 1;
    static constexpr size_t kBuffer = kNarrowBuffer;
    static constexpr size_t kMarkLength = 3;
    static bool IsMark(const unsigned char *b) { return b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF; }
    static long PlainGet(FILE *f)
    {
        int c = std::fgetc(f);
        return c == EOF ? kEnd : c;
    }
    // One character of push-back is all that ungetc guarantees, and the engine gives back only the
    // character it read last.
    static void PlainUnget(FILE *f, long c) { std::ungetc(static_cast<int>(c), f); }
    // Reading through unsigned char keeps bytes from 0x80 up positive, so 0xFF becomes 255 and is
    // not taken for kEnd.
    static long FromText(const void *p) { return *static_cast<const unsigned char *>(p); }
};
template <>
struct Units<wchar_t> {
    static constexpr size_t kSize = sizeof(wchar_t);
    static constexpr size_t kBuffer = kWideBuffer;
    static constexpr size_t kMarkLength = 2;
    static bool IsMark(const unsigned char *b)
    {
        return (b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE);
    }
    // fgetwc decodes the stream's multibyte text, whereas a buffered file is read as raw wchar_t
    // units.
    static long PlainGet(FILE *f)
    {
        wint_t c = std::fgetwc(f);
        return c == WEOF ? kEnd : static_cast<long>(c);
    }
    static void PlainUnget(FILE *f, long c) { std::ungetwc(static_cast<wint_t>(c), f); }
    static long FromText(const void *p)
    {
        // The step through uint32_t prevents sign extension, so with a 64-bit long no unit comes
        // out negative and passes for kEnd or kNotRead.
        return static_cast<long>(static_cast<uint32_t>(*static_cast<const wchar_t *>(p)));
    }
};

// Fills the chunk buffer so that at least one unit is available; false at
// the end of input.
template <typename CharT>
bool FillBuffer(OstInputSource &s)
{
    using U = Units<CharT>;
    if (!s.started) {
        s.started = true;
        s.startOffset = std::ftell(s.file);
        // ftell fails on a stream without a position, such as a pipe. The source then becomes a
        // plain file and true is returned with no buffer, so the caller has to look at kind again.
        if (s.startOffset < 0) {
            s.kind = OstInputSource::kPlainFile;
            return true;
        }
        s.buffer = static_cast<unsigned char *>(std::malloc(U::kBuffer));
        if (s.buffer == nullptr) {
            s.exhausted = true;
            return false;
        }
        s.pos = 0;
        s.count = 0;
        // A mark is looked for only at the start of the file. A mark that matches stays out of
        // count but is remembered in markBytes for the later seek; bytes that are no mark are kept
        // as input.
        if (s.startOffset == 0) {
            size_t n = std::fread(s.buffer, 1, U::kMarkLength, s.file);
            if (n == U::kMarkLength && U::IsMark(s.buffer)) {
                s.markBytes = n;
            } else {
                s.count = n;
            }
        }
    } else {
        // The end is sticky: once a read has left less than one unit, later calls report the end
        // without reading the file again.
        if (s.buffer == nullptr || s.exhausted) {
            return false;
        }
        // keep a partial unit for the next chunk
        size_t rest = s.count - s.pos;
        // GetInputChar refills only when less than one unit is left, so at most kSize - 1 bytes
        // move to the front and the next chunk is appended after them.
        std::memmove(s.buffer, s.buffer + s.pos, rest);
        s.pos = 0;
        s.count = rest;
    }
    s.count += std::fread(s.buffer + s.count, 1, kChunk, s.file);
    // A short read alone does not end the input; only having less than one whole unit does.
    if (s.count - s.pos < U::kSize) {
        s.exhausted = true;
        return false;
    }
    return true;
}

// Returns the next character as a non-negative value, or kEnd. consumed counts characters from
// every kind of source for %n, while fileUnits counts only units taken from the chunk buffer,
// which FinishSource turns into a file offset. Neither moves when the input has ended.
template <typename CharT>
long GetInputChar(OstInputSource &s)
{
    using U = Units<CharT>;
    long c = kEnd;
    if (s.kind == OstInputSource::kString) {
        if (s.left == 0) {
            return kEnd;
        }
        c = U::FromText(s.text);
        s.text = static_cast<const CharT *>(s.text) + 1;
        --s.left;
    } else {
        if (s.kind == OstInputSource::kBufferedFile && s.count - s.pos < U::kSize) {
            if (!FillBuffer<CharT>(s)) {
                return kEnd;
            }
        }
        // This is a separate test and not an else of the block above, because FillBuffer may just
        // have changed the kind to kPlainFile.
        if (s.kind == OstInputSource::kPlainFile) {
            c = U::PlainGet(s.file);
            if (c == kEnd) {
                return kEnd;
            }
        } else {
            CharT unit;
            std::memcpy(&unit, s.buffer + s.pos, sizeof(unit));
            s.pos += U::kSize;
            ++s.fileUnits;
            c = U::FromText(&unit);
        }
    }
    ++s.consumed;
    return c;
}

// Undoes the last GetInputChar, counts included. Since negative values are ignored, a caller can
// pass on whatever stopped its field: a character, kEnd, or kNotRead, where the width ran out and
// nothing was taken.
template <typename CharT>
void UngetInputChar(OstInputSource &s, long c)
{
    if (c < 0) {
        return;  // the end of input is not pushed back
    }
    if (s.kind == OstInputSource::kString) {
        s.text = static_cast<const CharT *>(s.text) - 1;
        ++s.left;
    } else if (s.kind == OstInputSource::kPlainFile) {
        Units<CharT>::PlainUnget(s.file, c);
    } else {
        // A refill happens only inside a read, which then advances pos by one unit, so the
        // character read last is still in the buffer.
        if (s.pos < Units<CharT>::kSize) {
            return;
        }
        s.pos -= Units<CharT>::kSize;
        --s.fileUnits;
    }
    --s.consumed;
}

// Releases the chunk buffer and leaves the file just after the last
// character used. The position counts the byte-order mark when one was
// dropped, so a further read continues where this one stopped.
template <typename CharT>
void FinishSource(OstInputSource &s)
{
    if (s.kind != OstInputSource::kBufferedFile || s.buffer == nullptr) {
        return;
    }
    // With no whole unit left and the stream at its end, the seek is skipped. fseek would also
    // clear the end-of-file state that the caller may want to see.
    bool usedUpAtEnd = (s.count - s.pos < Units<CharT>::kSize) && std::feof(s.file);
    std::free(s.buffer);
    s.buffer = nullptr;
    if (!usedUpAtEnd) {
        // fread has run ahead by up to a chunk, so the position is worked out from the units used.
        // Starting at 0 with a 3-byte mark and 5 narrow characters used, the file is left at 0 + 3
        // + 5 = 8.
        long offset = s.startOffset + static_cast<long>(s.markBytes + s.fileUnits * Units<CharT>::kSize);
        if (std::fseek(s.file, offset, SEEK_SET) != 0) {
            s.startOffset = 0;
        }
    }
}

// ---------------------------------------------------------------------------
// Character classes and the conversion prefix
// ---------------------------------------------------------------------------

inline bool IsStopSpace(long c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Decides which white space is skipped before a field and matched by white space in the format.
// Wide input goes by iswspace and so by the locale, whereas a %s field ends by IsStopSpace in both
// widths, at a blank or at codes 9 to 13.
template <typename CharT>
bool IsSkipSpace(long c);
template <>
bool IsSkipSpace<char>(long c)
{
    return IsStopSpace(c);
}
template <>
bool IsSkipSpace<wchar_t>(long c)
{
    return c >= 0 && std::iswspace(static_cast<wint_t>(c)) != 0;
}

// kDestUnset leaves the choice to the letter: C and S store wide, while c, s and [ store narrow,
// even from wide input. An h, l or w in the prefix overrides the letter.
enum DestWidth { kDestUnset, kDestNarrow, kDestWide };

// Carries one decoded conversion from DecodeSpecPrefix to the field readers. is64 makes an integer
// 8 bytes wide whatever sizeClass says; sizeClass alone sets the width for %n and picks float or
// double.
struct ScanSpec {
    long width = -1;  // not given
    bool suppress = false;
    int dest = kDestUnset;
    int sizeClass = 0;  // -2 char, -1 short, 0 int, 1 long, 2 long long
    bool is64 = false;
    bool longDouble = false;
    long letter = 0;
};

template <typename CharT>
bool IsIntegerLetter(CharT c)
{
    return c == 'd' || c == 'i' || c == 'o' || c == 'u' || c == 'x' || c == 'X';
}

// Decodes width, suppression and size letters after '%'; leaves `f` after
// the conversion letter (or on the terminator). False on a format error.
template <typename CharT>
bool DecodeSpecPrefix(const CharT *&f, ScanSpec &spec)
{
    // Width digits, '*' and size letters are accepted in any order and number. The loop ends at a
    // conversion letter, at the terminator or on a width that is too large.
    for (;;) {
        CharT c = *f;
        if (c >= '0' && c <= '9') {
            long w = spec.width < 0 ? 0 : spec.width;
            if (w > kMaxWidthBeforeDigit) {
                return false;
            }
            spec.width = w * 10 + static_cast<long>(c - '0');
            ++f;
            continue;
        }
        switch (c) {
            case '*':
                spec.suppress = true;
                ++f;
                continue;
            case 'h':
                spec.dest = kDestNarrow;
                // Each h lowers the class by one, so h gives -1 and hh gives -2.
                --spec.sizeClass;
                ++f;
                continue;
            case 'l':
                // ll is tested first and leaves dest alone, so only a single l makes a string
                // destination wide.
                if (f[1] == 'l') {
                    spec.sizeClass = 2;
                    f += 2;
                } else {
                    spec.dest = kDestWide;
                    spec.sizeClass = 1;
                    ++f;
                }
                spec.is64 = true;
                continue;
            case 'L':
                spec.longDouble = true;
                spec.sizeClass = 2;
                spec.is64 = true;
                ++f;
                continue;
            case 'j':
            case 'q':
            case 't':
            case 'z':
                spec.sizeClass = 2;
                spec.is64 = true;
                ++f;
                continue;
            case 'w':
                spec.dest = kDestWide;
                ++f;
                continue;
            case 'F':
            // F and N are passed over without effect, so F does not act as a conversion letter
            // here.
            case 'N':
                ++f;
                continue;
            case 'I':
                if (f[1] == '6' && f[2] == '4') {
                    spec.is64 = true;
                    f += 3;
                    continue;
                }
                if (f[1] == '3' && f[2] == '2') {
                    f += 3;
                    continue;
                }
                if (IsIntegerLetter(f[1])) {
                    spec.is64 = true;
                    ++f;
                    continue;
                }
                spec.letter = 'i';  // the I itself is the conversion
                spec.is64 = true;
                ++f;
                return true;
            default:
                spec.letter = static_cast<long>(c);
                // Staying on the terminator keeps the callers' loops over the format from running
                // past its end.
                if (c != 0) {
                    ++f;
                }
                return true;
        }
    }
}

// ---------------------------------------------------------------------------
// Helpers for the fields
// ---------------------------------------------------------------------------

// The member set of a [ conversion: 256 bits for narrow input, 65,536 bits
// (on the heap) for wide input.
template <typename CharT>
class CharSet;

// One bit stands for each byte value: ']' is 93, which is bit 5 of byte 11.
template <>
class CharSet<char> {
public:
    bool Ok() const { return true; }
    void Add(long c) { bits_[(c & 0xFF) >> 3] |= static_cast<unsigned char>(1U << (c & 7)); }
    bool Has(long c) const { return (bits_[(c & 0xFF) >> 3] >> (c & 7)) & 1U; }
    bool InRange(long c) const { return c >= 0 && c <= 0xFF; }

private:
    unsigned char bits_[32] = {};
};

// The block from calloc may be missing, so Ok has to be checked before Add or Has. Has looks at
// the low 16 bits only, so InRange must be asked first. Copying is deleted because two objects
// would free the same block.
template <>
class CharSet<wchar_t> {
public:
    CharSet() : bits_(static_cast<unsigned char *>(std::calloc(8192, 1))) {}
    ~CharSet() { std::free(bits_); }
    CharSet(const CharSet &) = delete;
    CharSet &operator=(const CharSet &) = delete;
    bool Ok() const { return bits_ != nullptr; }
    void Add(long c) { bits_[(c & 0xFFFF) >> 3] |= static_cast<unsigned char>(1U << (c & 7)); }
    bool Has(long c) const { return (bits_[(c & 0xFFFF) >> 3] >> (c & 7)) & 1U; }
    bool InRange(long c) const { return c >= 0 && c <= 0xFFFF; }

private:
    unsigned char *bits_;
};

// Collected floating-point text: on the stack, then on the heap.
template <typename CharT>
class FloatText {
public:
    ~FloatText()
    {
        std::memset(local_, 0, sizeof(local_));
        if (heap_ != nullptr) {
            std::memset(heap_, 0, capacity_ * sizeof(CharT));
            std::free(heap_);
        }
    }
    bool Push(long c)
    {
        // One unit is kept for the terminator, so the local array of 350 holds 349 characters and
        // the 350th moves the text to the heap. When Grow fails, the text collected so far is
        // unchanged.
        if (length_ + 1 >= capacity_ && !Grow()) {
            return false;
        }
        Data()[length_++] = static_cast<CharT>(c);
        Data()[length_] = 0;
        return true;
    }
    const CharT *Str() const { return heap_ != nullptr ? heap_ : local_; }

private:
    CharT *Data() { return heap_ != nullptr ? heap_ : local_; }
    bool Grow()
    {
        // The factor turns the capacity into the size of a doubled block: 2 for one-byte
        // characters, 8 for four-byte ones. Capacities run 350, 701, 1403 and so on until this
        // limit or a failed allocation.
        size_t factor = sizeof(CharT) == 1 ? 2 : 8;
        if (capacity_ * factor >= kFloatTextLimit) {
            return false;
        }
        size_t cap = capacity_ * 2 + 1;
        auto *p = static_cast<CharT *>(std::malloc(cap * sizeof(CharT)));
        if (p == nullptr) {
            return false;
        }
        // Data() must still name the old storage here, and the old block is cleared by its old
        // capacity, so heap_ and capacity_ may change only after the copy and the free. The extra
        // unit copied is the terminator.
        std::memcpy(p, Data(), (length_ + 1) * sizeof(CharT));
        if (heap_ != nullptr) {
            std::memset(heap_, 0, capacity_ * sizeof(CharT));
            std::free(heap_);
        }
        heap_ = p;
        capacity_ = cap;
        return true;
    }

    CharT local_[kFloatText] = {};
    CharT *heap_ = nullptr;
    size_t capacity_ = kFloatText;
    size_t length_ = 0;
};

// Parses the text once for each type, so the double is rounded directly from the text and not a
// second time from the long double. ok is false when no number stands at the start; text left over
// after the number is ignored.
double TextToDouble(const char *text, bool *ok, long double *ld)
{
    char *end = nullptr;
    *ld = std::strtold(text, &end);
    *ok = end != text;
    return std::strtod(text, &end);
}

// The magnitude m read with sign and overflow mark, finished for a
// destination of `bytes` bytes.
uint64_t FinishInteger(uint64_t m, bool negative, bool overflow, bool is64, bool isSigned, int bytes)
{
    constexpr uint64_t kTop = 1ULL << 63;
    constexpr uint64_t kAll = ~0ULL;
    // 64-bit results are clamped: signed fields to INT64_MAX or to kTop, the bit pattern of
    // INT64_MIN, and unsigned ones to all ones when the digits overflowed. A magnitude of exactly
    // 2^63 with a minus sign is still in range.
    if (is64) {
        if (!negative) {
            if (isSigned) {
                return (overflow || m >= kTop) ? static_cast<uint64_t>(INT64_MAX) : m;
            }
            return overflow ? kAll : m;
        }
        if (isSigned) {
            return (overflow || m > kTop) ? kTop : 0 - m;
        }
        return overflow ? kAll : 0 - m;
    }
    // Narrower fields are not clamped to their own range, because StoreInteger keeps only the low
    // bytes: 70000 read by %hd is stored as 70000 - 65536 = 4464. A signed int beyond the 64-bit
    // range gets all ones, which is -1, when positive and 0 when negative.
    if (!negative) {
        if (isSigned) {
            return (overflow || m >= kTop) ? kAll : m;
        }
        return overflow ? kAll : m;
    }
    if (bytes == 4) {
        if (isSigned) {
            return (overflow || m > kTop) ? 0 : 0 - m;
        }
        // A minus sign wraps an unsigned value, so -4294967295 stores 1, but a magnitude above
        // 2^32 stores all ones.
        return (overflow || m > (1ULL << 32)) ? kAll : 0 - m;
    }
    if (isSigned) {
        return overflow ? 0 : 0 - m;
    }
    return overflow ? kAll : 0 - m;
}

// Narrows the value before copying, so the low part is stored on machines of either byte order.
// memcpy makes no demand on the alignment of p.
void StoreInteger(void *p, uint64_t v, int bytes)
{
    switch (bytes) {
        case 8: {
            std::memcpy(p, &v, 8);
            break;
        }
        case 4: {
            uint32_t x = static_cast<uint32_t>(v);
            std::memcpy(p, &x, 4);
            break;
        }
        case 2: {
            uint16_t x = static_cast<uint16_t>(v);
            std::memcpy(p, &x, 2);
            break;
        }
        default: {
            uint8_t x = static_cast<uint8_t>(v);
            std::memcpy(p, &x, 1);
            break;
        }
    }
}

int BytesOfClass(int sizeClass)
{
    if (sizeClass >= 1) {
        return 8;
    }
    if (sizeClass == 0) {
        return 4;
    }
    // Classes below -1 all mean one byte, so more than two h letters change nothing further.
    return sizeClass == -1 ? 2 : 1;
}

// ---------------------------------------------------------------------------
// The engine
// ---------------------------------------------------------------------------

enum Step { kGoOn, kStop, kFail };

// Holds the argument list as a member. va_list may be an array type, which decays to a pointer
// when passed as a parameter, so va_copy needs a real object like this one to fill.
struct ScanArgs {
    va_list ap;
};

// Runs one format over one source. The argument list is copied, so the caller's list does not
// advance, and the destructor has to end that copy. The source is held by reference and must
// outlive the object. Each conversion returns a Step: kGoOn to continue, kStop to end with the
// count so far, kFail to end with an error.
template <typename CharT>
class Scanner {
public:
    Scanner(OstInputSource &source, const CharT *format, va_list argList) : src_(source), format_(format)
    {
        va_copy(args_.ap, argList);
    }
    ~Scanner() { va_end(args_.ap); }
    Scanner(const Scanner &) = delete;
    Scanner &operator=(const Scanner &) = delete;

    int Run()
    {
        Step step = Walk();
        // Every path out of Walk passes here, on success and on failure. The chunk buffer is not
        // created again afterwards, so a buffered source serves one run.
        FinishSource<CharT>(src_);
        // Blanks alone read by "%d" give -1. "7" read by "%*d" also meets the end, but completed_
        // is set and the result is 0. "abc" read by "%d" gives 0 because the input did not end.
        bool nothing = ended_ && stored_ == 0 && !completed_;
        if (step == kFail) {
            // A failure gives up the count: fields stored earlier stay written, but the caller
            // receives an error instead of their number.
            return nothing ? kEngineEnded : kEngineError;
        }
        return nothing ? kEngineEnded : stored_;
    }

private:
    long Get()
    {
        long c = GetInputChar<CharT>(src_);
        // Even the read just after a finished field sets this when it meets the end, which is why
        // Run looks at stored_ and completed_ as well.
        if (c < 0) {
            ended_ = true;
        }
        return c;
    }
    void Unget(long c) { UngetInputChar<CharT>(src_, c); }

    // Takes the next character of a field whose width allows it.
    long Next(const ScanSpec &spec, long used) { return (spec.width < 0 || used < spec.width) ? Get() : kNotRead; }

    // The character returned has already been taken from the source, so the caller must use it or
    // give it back.
    long SkipSpace()
    {
        long c = Get();
        while (IsSkipSpace<CharT>(c)) {
            c = Get();
        }
        return c;
    }

    Step Walk()
    {
        const CharT *f = format_;
        while (*f != 0) {
            // Format characters go through the unsigned type as input characters do. Otherwise a
            // byte such as 0xE9 would not match itself where char is signed.
            long fc = static_cast<long>(static_cast<std::make_unsigned_t<CharT>>(*f));
            if (IsSkipSpace<CharT>(fc)) {
                // White space in the format matches any run of it in the input, including none,
                // and a run in the format counts as one.
                Unget(SkipSpace());
                while (*f != 0 && IsSkipSpace<CharT>(static_cast<long>(static_cast<std::make_unsigned_t<CharT>>(*f)))) {
                    ++f;
                }
                continue;
            }
            if (fc != '%') {
                long c = Get();
                // fc is never negative, so the end of input counts as a mismatch, and Unget
                // ignores it.
                if (c != fc) {
                    Unget(c);
                    return kStop;
                }
                ++f;
                continue;
            }
            ++f;
            ScanSpec spec;
            if (!DecodeSpecPrefix(f, spec)) {
                return kFail;
            }
            // A width of 0 can only have been written in the format, since a missing one is -1. It
            // ends the scan with the count so far.
            if (spec.width == 0) {
                return kStop;
            }
            Step step = Convert(spec, f);
            if (step != kGoOn) {
                return step;
            }
        }
        return kGoOn;
    }

    // f is a reference because the set after '[' still belongs to the conversion, and ParseSet has
    // to move f past the closing ']'.
    Step Convert(ScanSpec &spec, const CharT *&f)
    {
        switch (spec.letter) {
            case 0:
                return kFail;  // the format ends inside a conversion
            case 'n':
                return StoreConsumed(spec);
            case 'c':
            case 's':
            case '[':
            case 'C':
            case 'S':
                return ReadString(spec, f);
            case 'd':
            case 'i':
            case 'o':
            case 'u':
            case 'x':
            case 'p':
            case 'D':
            case 'O':
            case 'U':
            case 'X':
            case 'P':
                return ReadInteger(spec);
            case 'e':
            case 'f':
            case 'g':
            case 'E':
            case 'G':
                return ReadFloat(spec);
            default: {
                // Any other letter has to appear in the input itself, after optional white space.
                // "%%" is handled here, with '%' as the letter.
                long c = SkipSpace();
                if (c < 0) {
                    return kStop;
                }
                if (c != spec.letter) {
                    Unget(c);
                    return kFail;
                }
                return kGoOn;
            }
        }
    }

    Step StoreConsumed(const ScanSpec &spec)
    {
        if (spec.suppress) {
            return kGoOn;
        }
        void *p = va_arg(args_.ap, void *);
        if (p == nullptr) {
            return kFail;
        }
        // consumed leaves out characters that were given back. %n neither raises stored_ nor sets
        // completed_, and it writes 4 bytes without a size letter, 2 with h and 8 with l.
        StoreInteger(p, static_cast<uint64_t>(src_.consumed), BytesOfClass(spec.sizeClass));
        return kGoOn;
    }

    // ---- c, s and [ ----

    struct StringDest {
        void *p = nullptr;
        bool wide = false;
        size_t room = 0;    // units left
        size_t stored = 0;  // units written
        void Empty()
        {
            if (wide) {
                static_cast<wchar_t *>(p)[0] = 0;
            } else {
                static_cast<char *>(p)[0] = 0;
            }
        }
    };

    // Parses the set after '['; false when the format ends before ']'.
    bool ParseSet(const CharT *&f, CharSet<CharT> &set, bool &invert)
    {
        invert = false;
        if (*f == '^') {
            invert = true;
            ++f;
        }
        // A ']' in first place, or right after '^', is a member, so "[]x]" holds ']' and 'x'.
        if (*f == ']') {
            set.Add(']');
            ++f;
        }
        bool havePrev = false;
        long prev = 0;
        while (*f != 0 && *f != ']') {
            long c = static_cast<long>(static_cast<std::make_unsigned_t<CharT>>(*f++));
            // A '-' makes a range only between two characters; just before ']' it is an ordinary
            // member. A reversed range such as "z-a" adds z, '-' and a.
            if (c == '-' && havePrev && *f != ']' && *f != 0) {
                long hi = static_cast<long>(static_cast<std::make_unsigned_t<CharT>>(*f++));
                if (prev <= hi) {
                    for (long x = prev; x <= hi; ++x) {
                        set.Add(x);
                    }
                } else {
                    set.Add('-');
                    set.Add(hi);
                }
                havePrev = false;  // a '-' after a range is a member
                continue;
            }
            set.Add(c);
            prev = c;
            havePrev = true;
        }
        if (*f == 0) {
            return false;
        }
        ++f;  // ']'
        return true;
    }

    // Stores one input character; false when it finds no room (the
    // destination is then emptied). Characters that cannot be converted for
    // a narrow destination of wide input are dropped.
    bool StoreChar(StringDest &d, long c, const ScanSpec &spec, long &used);

    Step ReadString(const ScanSpec &spec, const CharT *&f)
    {
        long letter = spec.letter;
        bool isC = (letter == 'c' || letter == 'C');
        bool isSet = (letter == '[');
        StringDest d;
        d.wide = spec.dest == kDestWide || (spec.dest == kDestUnset && (letter == 'C' || letter == 'S'));
        // A suppressed field takes no arguments. Otherwise the pointer comes first and then the
        // size, which is fetched as unsigned, so callers must pass that type. For a wide
        // destination it counts wchar_t units.
        if (!spec.suppress) {
            d.p = va_arg(args_.ap, void *);
            if (d.p == nullptr) {
                return kFail;
            }
            unsigned size = va_arg(args_.ap, unsigned);
            if (size == 0 || size > (d.wide ? ost::kWideStringMax : ost::kStringMax)) {
                return kStop;
            }
            // %c writes no terminator and may fill the whole buffer, while s and [ keep one unit
            // back. With a size of 4, "hello" read by %s stores 3 characters, then finds no room,
            // and the field ends as an empty string that is not counted.
            d.room = isC ? size : size - 1;
        }
        CharSet<CharT> set;
        bool invert = false;
        if (isSet) {
            if (!set.Ok()) {
                return kStop;
            }
            // The set is parsed for a suppressed field too, since f has to get past ']' and the
            // set decides what is skipped.
            if (!ParseSet(f, set, invert)) {
                if (!spec.suppress) {
                    d.Empty();
                }
                return kStop;
            }
        }
        long width = spec.width;
        if (isC && width < 0) {
            width = 1;
        }
        // A copy carries the width of 1 that %c has by default, so that Next stops the field
        // there.
        ScanSpec limited = spec;
        limited.width = width;
        // %c and %[ take white space as input; only %s skips it first.
        long c = isC || isSet ? Get() : SkipSpace();
        long used = 0;
        while (c >= 0) {
            bool ok;
            if (isC) {
                ok = true;
            } else if (isSet) {
                // InRange comes before the inversion, so a wide character above 0xFFFF ends the
                // field even for a set that starts with '^'.
                ok = set.InRange(c) && (set.Has(c) != invert);
            } else {
                ok = !IsStopSpace(c);
            }
            if (!ok) {
                Unget(c);
                break;
            }
            ++used;
            if (!spec.suppress && !StoreChar(d, c, limited, used)) {
                d.Empty();
                return kStop;
            }
            c = Next(limited, used);
        }
        // An empty match ends the scan and leaves the destination as it was.
        if (used == 0) {
            return kStop;
        }
        completed_ = true;
        if (spec.suppress) {
            return kGoOn;
        }
        if (!isC) {
            // stored is at most size - 1 here because room started at size - 1, so the terminator
            // fits.
            if (d.wide) {
                static_cast<wchar_t *>(d.p)[d.stored] = 0;
            } else {
                static_cast<char *>(d.p)[d.stored] = 0;
            }
        }
        ++stored_;
        return kGoOn;
    }

    // ---- integers ----

    Step ReadInteger(const ScanSpec &spec)
    {
        long letter = spec.letter;
        // Capital letters act as their small forms, so X reads like x and D like d.
        if (letter >= 'A' && letter <= 'Z') {
            letter += 'a' - 'A';
        }
        bool isSigned = (letter == 'd' || letter == 'i');
        bool is64 = spec.is64 || letter == 'p';
        long c = SkipSpace();
        if (c < 0) {
            return kStop;
        }
        long used = 0;
        bool negative = false;
        // The sign uses up width: "%1d" on "-5" takes the '-', finds no digit and stops.
        if (c == '+' || c == '-') {
            negative = (c == '-');
            ++used;
            c = Next(spec, used);
        }
        unsigned base = 10;
        bool digit = false;
        if (letter == 'x' || letter == 'p') {
            base = 16;
        } else if (letter == 'o') {
            base = 8;
        }
        // A leading 0 is a complete number by itself, so digit is set at once. With %i, "0x1F"
        // gives 31 and "017" gives 15, while "08" gives 0 and leaves the 8 in the input.
        if ((letter == 'x' || letter == 'i') && c == '0') {
            ++used;
            digit = true;
            c = Next(spec, used);
            if (c == 'x' || c == 'X') {
                ++used;
                base = 16;
                // After 0x at least one hexadecimal digit must follow, so the 0 no longer counts
                // as one.
                digit = false;
                c = Next(spec, used);
            } else if (letter == 'i') {
                base = 8;
            }
        }
        uint64_t m = 0;
        bool overflow = false;
        for (;;) {
            unsigned v;
            if (c >= '0' && c <= '9') {
                v = static_cast<unsigned>(c - '0');
            } else if (base == 16 && c >= 'a' && c <= 'f') {
                v = static_cast<unsigned>(c - 'a' + 10);
            } else if (base == 16 && c >= 'A' && c <= 'F') {
                v = static_cast<unsigned>(c - 'A' + 10);
            } else {
                break;
            }
            if (v >= base) {
                break;  // 8 and 9 end an octal field
            }
            // Each test runs before the multiplication, so m itself does not wrap. In base 16 the
            // top 4 bits of m must be free, in base 8 the top 3. In base 10, 1844674407370955161
            // may take one more digit up to 5, which gives 18446744073709551615, the largest
            // 64-bit value.
            if (!overflow) {
                if (base == 16) {
                    overflow = m > 0x0FFFFFFFFFFFFFFFULL;
                } else if (base == 8) {
                    overflow = m > 0x1FFFFFFFFFFFFFFFULL;
                } else {
                    overflow = m > 0x1999999999999999ULL || (m * 10 == 18446744073709551610ULL && v > 5);
                }
                if (!overflow) {
                    m = m * base + v;
                }
            }
            // Digits are still taken after an overflow, so the whole number leaves the input and
            // FinishInteger settles the value.
            digit = true;
            ++used;
            c = Next(spec, used);
        }
        Unget(c);
        if (!digit) {
            return kStop;
        }
        completed_ = true;
        if (spec.suppress) {
            return kGoOn;
        }
        void *p = va_arg(args_.ap, void *);
        if (p == nullptr) {
            return kFail;
        }
        int bytes = is64 ? 8 : BytesOfClass(spec.sizeClass);
        StoreInteger(p, FinishInteger(m, negative, overflow, is64, isSigned, bytes), bytes);
        ++stored_;
        return kGoOn;
    }

    // ---- floating point ----

    Step ReadFloat(const ScanSpec &spec)
    {
        long c = SkipSpace();
        if (c < 0) {
            return kStop;
        }
        FloatText<CharT> text;
        long used = 0;
        bool digit = false;
        bool room = true;
        // Takes the current character into the text and fetches the next one. A leading '+' is not
        // kept but still counts against the width. Once a Push fails, room stays false and ends
        // the loops that follow.
        auto take = [&](bool keep) {
            if (keep && room) {
                room = text.Push(c);
            }
            ++used;
            c = Next(spec, used);
        };
        auto isDigit = [&]() { return c >= '0' && c <= '9'; };
        if (c == '+' || c == '-') {
            take(c == '-');
        }
        while (room && isDigit()) {
            digit = true;
            take(true);
        }
        if (room && c == '.') {
            take(true);
            while (room && isDigit()) {
                digit = true;
                take(true);
            }
        }
        // The exponent is read only after a mantissa digit, and its own digits are not required:
        // "1e" is taken whole, and the conversion then yields 1.
        if (room && digit && (c == 'e' || c == 'E')) {
            take(true);
            if (room && (c == '+' || c == '-')) {
                take(true);
            }
            while (room && isDigit()) {
                take(true);
            }
        }
        Unget(c);
        if (!room) {
            return kStop;
        }
        if (!digit) {
            return kStop;
        }
        if (spec.suppress) {
            completed_ = true;
            return kGoOn;
        }
        void *p = va_arg(args_.ap, void *);
        if (p == nullptr) {
            return kFail;
        }
        bool ok = false;
        long double ld = 0;
        double value = ConvertText(text.Str(), &ok, &ld);
        if (!ok) {
            return kStop;
        }
        completed_ = true;
        // L sets sizeClass to 2 as well, so longDouble has to be tested first, or the value would
        // be stored as a double.
        if (spec.longDouble) {
            std::memcpy(p, &ld, sizeof(ld));
        } else if (spec.sizeClass >= 1) {
            std::memcpy(p, &value, sizeof(value));
        } else {
            float fv = static_cast<float>(value);
            std::memcpy(p, &fv, sizeof(fv));
        }
        ++stored_;
        return kGoOn;
    }

    static double ConvertText(const char *text, bool *ok, long double *ld) { return TextToDouble(text, ok, ld); }
    static double ConvertText(const wchar_t *text, bool *ok, long double *ld)
    {
        // The first call only measures the multibyte form; the second writes it with its
        // terminator into n + 1 bytes. A failed conversion or allocation clears ok, and ReadFloat
        // then stops without storing.
        size_t n = std::wcstombs(nullptr, text, 0);
        if (n == static_cast<size_t>(-1)) {
            *ok = false;
            return 0;
        }
        char *narrow = static_cast<char *>(std::malloc(n + 1));
        if (narrow == nullptr) {
            *ok = false;
            return 0;
        }
        std::wcstombs(narrow, text, n + 1);
        double v = TextToDouble(narrow, ok, ld);
        std::free(narrow);
        return v;
    }

    OstInputSource &src_;
    const CharT *format_;
    ScanArgs args_;
    // Counts the fields assigned, which leaves out suppressed ones and %n.
    int stored_ = 0;
    bool ended_ = false;
    // Set once an input field has matched, also when its assignment is suppressed.
    bool completed_ = false;
};

// Narrow input: a wide destination gets the wide character that the bytes
// of one multibyte sequence make.
template <>
bool Scanner<char>::StoreChar(StringDest &d, long c, const ScanSpec &, long &)
{
    // Room is checked before any further bytes of a sequence are read. For a wide destination the
    // whole sequence takes one unit of room and counts once against the width.
    if (d.room == 0) {
        return false;
    }
    if (!d.wide) {
        static_cast<char *>(d.p)[d.stored++] = static_cast<char>(c);
        --d.room;
        return true;
    }
    char mb[kMaxMultibyte];
    size_t len = 0;
    mb[len++] = static_cast<char>(c);
    wchar_t wc = L'?';
    // mb has room for kMaxMultibyte bytes, so a larger MB_CUR_MAX is cut down to that.
    size_t maxLen = MB_CUR_MAX < kMaxMultibyte ? MB_CUR_MAX : kMaxMultibyte;
    // Adds one byte at a time until the bytes form a character. In a UTF-8 locale E2, then E2 82,
    // are incomplete, and E2 82 AC gives U+20AC. The state starts fresh on each try because all
    // bytes collected so far are passed again.
    for (;;) {
        wchar_t out = 0;
        std::mbstate_t st{};
        size_t r = std::mbrtowc(&out, mb, len, &st);
        if (r != static_cast<size_t>(-1) && r != static_cast<size_t>(-2)) {
            wc = out;
            break;
        }
        // A last-resort '?' is stored when an ASCII byte does not convert, when the longest
        // sequence has been tried or when the input ends.
        if (static_cast<unsigned char>(c) < 0x80 || len >= maxLen) {
            break;
        }
        long more = Get();
        if (more < 0) {
            break;
        }
        mb[len++] = static_cast<char>(more);
    }
    static_cast<wchar_t *>(d.p)[d.stored++] = wc;
    --d.room;
    return true;
}

// Wide input: a narrow destination gets the multibyte form of each wide
// character; characters that cannot be converted are dropped.
template <>
bool Scanner<wchar_t>::StoreChar(StringDest &d, long c, const ScanSpec &, long &)
{
    if (d.wide) {
        if (d.room == 0) {
            return false;
        }
        static_cast<wchar_t *>(d.p)[d.stored++] = static_cast<wchar_t>(c);
        --d.room;
        return true;
    }
    char mb[MB_LEN_MAX > kMaxWideToNarrow ? MB_LEN_MAX : kMaxWideToNarrow];
    std::mbstate_t st{};
    size_t n = std::wcrtomb(mb, static_cast<wchar_t>(c), &st);
    // A dropped character takes no room, but ReadString has already counted it against the width.
    if (n == static_cast<size_t>(-1) || n > static_cast<size_t>(kMaxWideToNarrow)) {
        return true;  // dropped
    }
    // The character goes in whole or not at all: one of 3 bytes with 2 bytes of room ends the
    // field, and ReadString then empties the destination.
    if (n > d.room) {
        return false;
    }
    std::memcpy(static_cast<char *>(d.p) + d.stored, mb, n);
    d.stored += n;
    d.room -= n;
    return true;
}

// ---------------------------------------------------------------------------
// Clean-up of the first string destination when there is no input to scan
// ---------------------------------------------------------------------------

template <typename CharT>
void ClearDestBuf(const CharT *format, va_list argList, bool onlyS)
{
    // Looks for the first conversion in the format and, if it stores a string, writes a terminator
    // at the start of its destination. With onlyS set, c, C and [ destinations are left alone.
    if (format == nullptr) {
        return;
    }
    const CharT *f = format;
    while (*f != 0) {
        if (*f != '%') {
            ++f;
            continue;
        }
        if (f[1] == '%') {
            f += 2;
            continue;
        }
        ++f;
        ScanSpec spec;
        if (!DecodeSpecPrefix(f, spec) || spec.suppress) {
            return;
        }
        long letter = spec.letter;
        bool isString = (letter == 's' || letter == 'S');
        bool isOther = (letter == 'c' || letter == 'C' || letter == '[');
        // Other conversions are not followed by a pointer and size pair, so the arguments must not
        // be read as one.
        if (!isString && !(isOther && !onlyS)) {
            return;
        }
        // A set without its closing ']' is a broken format, and the destination is then left
        // untouched.
        if (letter == '[') {
            const CharT *p = f;
            if (*p == '^') {
                ++p;
            }
            if (*p == ']') {
                ++p;
            }
            while (*p != 0 && *p != ']') {
                ++p;
            }
            if (*p == 0) {
                return;
            }
        }
        // This is the rule ReadString uses for the destination width, and the two have to stay in
        // step. Otherwise a terminator of the wrong width would be written.
        bool wide = spec.dest == kDestWide || (spec.dest == kDestUnset && (letter == 'C' || letter == 'S'));
        va_list ap;
        // Reading from a copy leaves the caller's list in place.
        va_copy(ap, argList);
        void *p = va_arg(ap, void *);
        unsigned size = va_arg(ap, unsigned);
        va_end(ap);
        if (p != nullptr && size != 0) {
            if (wide) {
                static_cast<wchar_t *>(p)[0] = 0;
            } else {
                static_cast<char *>(p)[0] = 0;
            }
        }
        // Only the first conversion is handled, whose arguments stand at the front of the list.
        return;
    }
}

template <typename CharT>
int ScanText(const CharT *buffer, const CharT *format, va_list argList)
{
    // One more than kStringMax or kWideStringMax. The length loop stops at this bound, so a longer
    // text is refused without looking for its end.
    constexpr size_t kTooLong = sizeof(CharT) == 1 ? (1UL << 31) : (1UL << 29);
    if (buffer == nullptr || format == nullptr) {
        return -1;
    }
    size_t len = 0;
    while (len < kTooLong && buffer[len] != 0) {
        ++len;
    }
    // The engine does not run for empty or over-long text. Empty text clears a first destination
    // of c, s or [ kind; over-long text clears only one of s kind.
    if (len == 0 || len >= kTooLong) {
        ClearDestBuf(format, argList, len != 0);
        return -1;
    }
    OstInputSource src;
    src.kind = OstInputSource::kString;
    src.text = buffer;
    src.left = len;
    int r = Scanner<CharT>(src, format, argList).Run();
    return r < 0 ? -1 : r;
}

template <typename CharT>
int ScanFile(FILE *stream, const CharT *format, va_list argList, bool plain)
{
    if (stream == nullptr || format == nullptr) {
        return -1;
    }
    OstInputSource src;
    // A plain file is read one character at a time, which leaves nothing to seek back over. Other
    // streams are read in chunks and repositioned at the end of the run.
    src.kind = plain ? OstInputSource::kPlainFile : OstInputSource::kBufferedFile;
    src.file = stream;
    int r = Scanner<CharT>(src, format, argList).Run();
    return r < 0 ? -1 : r;
}

}  // namespace

extern "C" {

// Runs the engine on a source set up by the caller. Unlike the functions below it keeps -1 for
// ended input and -2 for an error apart, and it does not clear a destination for empty text.
int OstInputS(OstInputSource *source, const char *format, va_list argList)
{
    return Scanner<char>(*source, format, argList).Run();
}

int OstInputSW(OstInputSource *source, const wchar_t *format, va_list argList)
{
    return Scanner<wchar_t>(*source, format, argList).Run();
}

// A null or empty buffer clears a first destination of c, s or [ kind; a buffer with text in it
// clears only one of s kind.
void OstClearDestBuf(const char *buffer, const char *format, va_list argList)
{
    ClearDestBuf(format, argList, buffer != nullptr && buffer[0] != '\0');
}

void OstClearDestBufW(const wchar_t *buffer, const wchar_t *format, va_list argList)
{
    ClearDestBuf(format, argList, buffer != nullptr && buffer[0] != L'\0');
}

// The engine works on its own copy of argList, so the caller's list is not advanced and the caller
// still has to end it.
int vsscanf_s(const char *buffer, const char *format, va_list argList) { return ScanText(buffer, format, argList); }

int sscanf_s(const char *buffer, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = ScanText(buffer, format, ap);
    va_end(ap);
    return r;
}

int vscanf_s(const char *format, va_list argList) { return ScanFile(stdin, format, argList, true); }

int scanf_s(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = ScanFile(stdin, format, ap, true);
    va_end(ap);
    return r;
}

// stdin is read character by character here as in vscanf_s. A null stream passes the comparison
// harmlessly, and ScanFile turns it into -1.
int vfscanf_s(FILE *stream, const char *format, va_list argList)
{
    return ScanFile(stream, format, argList, stream == stdin);
}

int fscanf_s(FILE *stream, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = ScanFile(stream, format, ap, stream == stdin);
    va_end(ap);
    return r;
}

// CharT is deduced as wchar_t from the arguments, so the wide functions share the engine above. %s
// still stores narrow text here unless l, w or the letter S asks for wide.
int vswscanf_s(const wchar_t *buffer, const wchar_t *format, va_list argList)
{
    return ScanText(buffer, format, argList);
}

int swscanf_s(const wchar_t *buffer, const wchar_t *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = ScanText(buffer, format, ap);
    va_end(ap);
    return r;
}

int vwscanf_s(const wchar_t *format, va_list argList) { return ScanFile(stdin, format, argList, true); }

int wscanf_s(const wchar_t *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = ScanFile(stdin, format, ap, true);
    va_end(ap);
    return r;
}

int vfwscanf_s(FILE *stream, const wchar_t *format, va_list argList)
{
    return ScanFile(stream, format, argList, stream == stdin);
}

int fwscanf_s(FILE *stream, const wchar_t *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = ScanFile(stream, format, ap, stream == stdin);
    va_end(ap);
    return r;
}

}  // extern "C"
