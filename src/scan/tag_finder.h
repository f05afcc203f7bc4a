#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace soundpeel {

enum class Tag { bwav, amta };

namespace detail {

inline std::uint32_t tagWord(const char (&text)[5]) {
    std::uint32_t w;
    std::memcpy(&w, text, 4);
    return w;
}

// Bit k is set when the word at block + 4k equals `tag`, for the 16 words of
// a 64-byte block.
inline std::uint32_t blockMask(const char* block, std::uint32_t tag) {
#if defined(__SSE2__)
    const __m128i t = _mm_set1_epi32(static_cast<int>(tag));
    std::uint32_t mask = 0;
    for (std::ptrdiff_t q = 0; q < 4; ++q) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * q));
        mask |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(w, t)))) << (4 * q);
    }
    return mask;
#else
    std::uint32_t mask = 0;
    for (std::ptrdiff_t k = 0; k < 16; ++k) {
        std::uint32_t w;
        std::memcpy(&w, block + 4 * k, 4);
        mask |= std::uint32_t{w == tag} << k;
    }
    return mask;
#endif
}

// Whether any of the 16 words of a 64-byte block is one of the two tags.
inline bool blockHasTag(const char* block, std::uint32_t a, std::uint32_t b) {
    using Words = std::uint32_t __attribute__((vector_size(16)));
    using Halves = std::uint64_t __attribute__((vector_size(16)));
    Words w[4];
    std::memcpy(w, block, 64);
    const Words hit =
        (w[0] == a) | (w[0] == b) | (w[1] == a) | (w[1] == b) | (w[2] == a) | (w[2] == b) | (w[3] == a) | (w[3] == b);
    const auto halves = std::bit_cast<Halves>(hit);
    return (halves[0] | halves[1]) != 0;
}

}  // namespace detail

// Calls onBlock(blockStart, bwavMask, amtaMask) for every 64-byte block from
// `from` (a multiple of 4) up to `to` that holds a tag, in ascending order;
// bit k of a mask stands for the position blockStart + 4k. Only positions
// less than size - 4 count: a tag counts only when at least one byte follows
// it, so the last four bytes of an archive whose size is a multiple of 4 are
// never examined. Stops early when onBlock returns false. A range that starts and ends on multiples
// of 64 sees the same blocks as a scan of the whole archive does.
//
// A block is first tested with a handful of vector compares, so archives with
// sparse tags are scanned at memory speed; dense ones cost a few instructions
// per block, not per tag.
template <class OnBlock>
void forEachTagBlock(std::span<const char> archive, std::int64_t from, std::int64_t to, OnBlock&& onBlock) {
    const std::uint32_t bwav = detail::tagWord("BWAV");
    const std::uint32_t amta = detail::tagWord("AMTA");
    const char* data = archive.data();
    const std::int64_t end = std::min(to, static_cast<std::int64_t>(archive.size()) - 4);

    std::int64_t i = from;
    for (; i + 60 < end; i += 64) {
        const char* block = data + i;
        if (!detail::blockHasTag(block, bwav, amta)) continue;
        if (!onBlock(i, detail::blockMask(block, bwav), detail::blockMask(block, amta))) return;
    }
    std::uint32_t bwavMask = 0, amtaMask = 0;
    for (std::int64_t k = i; k < end; k += 4) {
        std::uint32_t w;
        std::memcpy(&w, data + k, 4);
        const auto bit = std::uint32_t{1} << ((k - i) / 4);
        if (w == bwav) bwavMask |= bit;
        if (w == amta) amtaMask |= bit;
    }
    if (bwavMask | amtaMask) onBlock(i, bwavMask, amtaMask);
}

// Calls onBwav(position) for every BWAV tag from `from` (a multiple of 64)
// up to `to`, in ascending order, and returns the number of AMTA tags there,
// with the same bounds as forEachTagBlock. Made for archives dense with AMTA
// tags whose positions are no longer wanted: counting them takes a few
// vector instructions per block, without a mask per tag.
template <class OnBwav>
std::uint64_t countAmtaFrom(std::span<const char> archive, std::int64_t from, std::int64_t to, OnBwav&& onBwav) {
    const std::uint32_t bwav = detail::tagWord("BWAV");
    const std::uint32_t amta = detail::tagWord("AMTA");
    const char* data = archive.data();
    const std::int64_t end = std::min(to, static_cast<std::int64_t>(archive.size()) - 4);
    std::uint64_t count = 0;
    std::int64_t i = from;
#if defined(__SSE2__)
    const __m128i a = _mm_set1_epi32(static_cast<int>(amta));
    const __m128i b = _mm_set1_epi32(static_cast<int>(bwav));
    while (i + 60 < end) {
        // Lanes count up by one per AMTA word; flushed before they can wrap.
        __m128i lanes = _mm_setzero_si128();
        const std::int64_t stop = std::min(end - 60, i + (std::int64_t{1} << 30));
        for (; i < stop; i += 64) {
            const char* block = data + i;
            __m128i hitB = _mm_setzero_si128();
            for (std::ptrdiff_t q = 0; q < 4; ++q) {
                const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * q));
                lanes = _mm_sub_epi32(lanes, _mm_cmpeq_epi32(w, a));
                hitB = _mm_or_si128(hitB, _mm_cmpeq_epi32(w, b));
            }
            if (_mm_movemask_epi8(hitB) == 0) continue;
            for (std::uint32_t m = detail::blockMask(block, bwav); m != 0; m &= m - 1)
                onBwav(i + 4 * static_cast<std::int64_t>(std::countr_zero(m)));
        }
        alignas(16) std::uint32_t sums[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(sums), lanes);
        count += std::uint64_t{sums[0]} + sums[1] + sums[2] + sums[3];
    }
#endif
    for (; i < end; i += 4) {
        std::uint32_t w;
        std::memcpy(&w, data + i, 4);
        if (w == bwav) onBwav(i);
        count += w == amta;
    }
    return count;
}

}  // namespace soundpeel
