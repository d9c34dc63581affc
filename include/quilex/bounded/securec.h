/*
 * Bounds-checked memory, string and formatted-I/O functions.
 *
 * Every function is a leaf that keeps no state and may be called from any
 * thread. Memory and string functions return a result code:
 *   0    success (destination written)
 *   22   destination pointer is null (destination untouched)
 *   34   destination size is 0 or above the limit (destination untouched)
 *   150  source pointer is null (destination reset)
 *   162  count does not fit the destination (destination reset)
 *   182  source and destination overlap (destination reset)
 * Limits: 0x7FFFFFFF bytes or narrow characters, 0x1FFFFFFF wide characters.
 * The printf family returns the number of characters written or -1, the
 * scanf family the number of fields stored or -1.
 */
#ifndef QUILEX_BOUNDED_SECUREC_H
#define QUILEX_BOUNDED_SECUREC_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the memory and string functions. */
#define EOK 0
#define OST_EINVAL 22
#define OST_ERANGE 34
#define OST_EINVAL_AND_RESET 150
#define OST_ERANGE_AND_RESET 162
#define OST_EOVERLAP_AND_RESET 182

/* Largest valid destination size of the narrow and wide functions. */
#define OST_STRING_MAX_LEN 0x7FFFFFFFUL
#define OST_WCHAR_STRING_MAX_LEN 0x1FFFFFFFUL

/* Version query: the library banner; stores 0x50B in *version when given. */
const char *GetZvOstrumVersion(unsigned short *version);

/* Memory functions (sizes and counts in bytes). */
int memcpy_s(void *dest, size_t destMax, const void *src, size_t count);
int memcpy_sOptAsm(void *dest, size_t destMax, const void *src, size_t count);
int memcpy_sOptTc(void *dest, size_t destMax, const void *src, size_t count);
int memmove_s(void *dest, size_t destMax, const void *src, size_t count);
int memset_s(void *dest, size_t destMax, int c, size_t count);
int memset_sOptAsm(void *dest, size_t destMax, int c, size_t count);
int memset_sOptTc(void *dest, size_t destMax, int c, size_t count);
/* Sizes and counts in wide characters. */
int wmemcpy_s(wchar_t *dest, size_t destMax, const wchar_t *src, size_t count);
int wmemmove_s(wchar_t *dest, size_t destMax, const wchar_t *src, size_t count);

/* String functions (sizes in characters, terminator included). */
int strcpy_s(char *strDest, size_t destMax, const char *strSrc);
int strncpy_s(char *strDest, size_t destMax, const char *strSrc, size_t count);
int strcat_s(char *strDest, size_t destMax, const char *strSrc);
int strncat_s(char *strDest, size_t destMax, const char *strSrc, size_t count);
char *strtok_s(char *strToken, const char *strDelimit, char **context);
char *gets_s(char *buffer, size_t destMax);
int strcpy_error(char *strDest, size_t destMax, const char *strSrc);
int strncpy_error(char *strDest, size_t destMax, const char *strSrc, size_t count);

int wcscpy_s(wchar_t *strDest, size_t destMax, const wchar_t *strSrc);
int wcsncpy_s(wchar_t *strDest, size_t destMax, const wchar_t *strSrc, size_t count);
int wcscat_s(wchar_t *strDest, size_t destMax, const wchar_t *strSrc);
int wcsncat_s(wchar_t *strDest, size_t destMax, const wchar_t *strSrc, size_t count);
wchar_t *wcstok_s(wchar_t *strToken, const wchar_t *strDelimit, wchar_t **context);

/* Formatted output. */
int sprintf_s(char *strDest, size_t destMax, const char *format, ...);
int vsprintf_s(char *strDest, size_t destMax, const char *format, va_list argList);
int snprintf_s(char *strDest, size_t destMax, size_t count, const char *format, ...);
int vsnprintf_s(char *strDest, size_t destMax, size_t count, const char *format, va_list argList);
int snprintf_truncated_s(char *strDest, size_t destMax, const char *format, ...);
int vsnprintf_truncated_s(char *strDest, size_t destMax, const char *format, va_list argList);
int swprintf_s(wchar_t *strDest, size_t destMax, const wchar_t *format, ...);
int vswprintf_s(wchar_t *strDest, size_t destMax, const wchar_t *format, va_list argList);

/* Formatted input: every c, s and [ conversion that stores takes a size
 * argument (unsigned int) after its pointer. */
int sscanf_s(const char *buffer, const char *format, ...);
int vsscanf_s(const char *buffer, const char *format, va_list argList);
int fscanf_s(FILE *stream, const char *format, ...);
int vfscanf_s(FILE *stream, const char *format, va_list argList);
int scanf_s(const char *format, ...);
int vscanf_s(const char *format, va_list argList);
int swscanf_s(const wchar_t *buffer, const wchar_t *format, ...);
int vswscanf_s(const wchar_t *buffer, const wchar_t *format, va_list argList);
int fwscanf_s(FILE *stream, const wchar_t *format, ...);
int vfwscanf_s(FILE *stream, const wchar_t *format, va_list argList);
int wscanf_s(const wchar_t *format, ...);
int vwscanf_s(const wchar_t *format, va_list argList);

/* Engines behind the families above. */
int OstMemcpyFailure(void *dest, size_t destMax, const void *src, size_t count);
int OstVsnprintfImpl(char *string, size_t count, const char *format, va_list argList);
int OstVswprintfImpl(wchar_t *string, size_t count, const wchar_t *format, va_list argList);
int OstFormatFloatText(char *buffer, const char *format, ...);
int OstFormatFloatTextW(char *buffer, const char *format, ...);
void OstClearDestBuf(const char *buffer, const char *format, va_list argList);
void OstClearDestBufW(const wchar_t *buffer, const wchar_t *format, va_list argList);

#ifdef __cplusplus
}
#endif

#endif /* QUILEX_BOUNDED_SECUREC_H */
