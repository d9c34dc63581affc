// The input source of the scanf engines.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// One input per call: a text, a FILE read through a chunk buffer, or a FILE
// read a character at a time (standard input, and files whose position
// cannot be told).
struct OstInputSource {
    enum Kind { kString, kBufferedFile, kPlainFile };
    int kind = kString;
    const void *text = nullptr;  // string kind: next character
    size_t left = 0;             // string kind: characters left
    FILE *file = nullptr;
    unsigned char *buffer = nullptr;  // buffered kind: chunk buffer
    size_t pos = 0;                   // read position in the chunk buffer
    size_t count = 0;                 // bytes held in the chunk buffer
    long startOffset = 0;             // file offset at the start of the call
    size_t markBytes = 0;             // byte-order mark dropped at offset 0
    size_t fileUnits = 0;             // characters consumed from the file
    bool started = false;
    bool exhausted = false;           // no more input (end of file or no buffer)
    long consumed = 0;                // characters taken, for conversion n
};

extern "C" {
int OstInputS(OstInputSource *source, const char *format, va_list argList);
int OstInputSW(OstInputSource *source, const wchar_t *format, va_list argList);
}
