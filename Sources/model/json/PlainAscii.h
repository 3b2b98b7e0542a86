#pragma once

#include <QtGlobal>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Runs of JSON text that need no escaping: printable ASCII other than a quote or a
// backslash. Most of a store file is such runs, so they are scanned many bytes at a time.
namespace PlainAscii {

#if defined(__SSE2__)
// A mask of the bytes among sixteen that end a run; bytes from 0x80 up compare below 0x20
// as signed values, so one comparison finds control characters and wide text alike.
inline int specialBytes(__m128i bytes)
{
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                         _mm_cmplt_epi8(bytes, space));
    return _mm_movemask_epi8(special);
}
#endif

inline bool plainByte(char c)
{
    const auto byte = uchar(c);
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

// The first byte in [p, end) that ends a run of plain ASCII, or end.
inline const char* skip(const char* p, const char* end)
{
#if defined(__SSE2__)
    while (end - p >= 16) {
        if (const int mask = specialBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))))
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
    if (p != end) {
        // The last few bytes through a padded copy, never reading past the text.
        const auto size = int(end - p);
        char tail[16] = {};
        std::memcpy(tail, p, size_t(size));
        const int mask = specialBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tail))) & ((1 << size) - 1);
        return mask ? p + __builtin_ctz(unsigned(mask)) : end;
    }
    return p;
#else
    while (p != end && plainByte(*p))
        ++p;
    return p;
#endif
}

// Copies the run of plain ASCII units at the start of [p, end) as bytes to out; returns
// how many units it copied. Out must have room for end - p bytes.
inline qsizetype copyUnits(const char16_t* p, const char16_t* end, char* out)
{
    const char16_t* const start = p;
#if defined(__SSE2__)
    while (end - p >= 8) {
        // Units past 0xff saturate to 0xff, which the byte test refuses.
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i bytes = _mm_packus_epi16(units, units);
        if (const int mask = specialBytes(bytes) & 0xff) {
            const int plain = __builtin_ctz(unsigned(mask));
            for (int i = 0; i < plain; ++i)
                out[i] = char(p[i]);
            return p - start + plain;
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        out += 8;
        p += 8;
    }
#endif
    while (p != end && *p < 0x80 && plainByte(char(*p)))
        *out++ = char(*p++);
    return p - start;
}

} // namespace PlainAscii
