#include "watcher/bracket_scan.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace voxtrail {
namespace {

// Each bit becomes the parity of itself and every bit below it: ones from an opening
// quote up to, not including, its closing quote.
uint64_t prefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The bytes escaped by a backslash, given the block's backslashes and whether its first
// byte is escaped by the previous block; `carry` becomes whether the next block's first
// byte is. Escapes are rare in recordings, so they are walked one by one.
uint64_t escapedBytes(uint64_t backslash, uint64_t& carry) {
  uint64_t escaped = carry;
  carry = 0;
  while (backslash) {
    const uint64_t bit = backslash & (~backslash + 1);
    backslash ^= bit;
    if (escaped & bit) continue;  // an escaped backslash escapes nothing
    if (bit == uint64_t{1} << 63)
      carry = 1;
    else
      escaped |= bit << 1;
  }
  return escaped;
}

}  // namespace

BracketScan::Masks BracketScan::plainMasks(const char* text) {
  Masks m;
  for (size_t i = 0; i < block; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    switch (text[i]) {
      case '"':
        m.quote |= bit;
        break;
      case '\\':
        m.backslash |= bit;
        break;
      case '{':
        m.brace |= bit;
        m.open |= bit;
        break;
      case '[':
        m.open |= bit;
        break;
      case '}':
      case ']':
        m.close |= bit;
        break;
      default:
        break;
    }
  }
  return m;
}

BracketScan::Masks BracketScan::masks(const char* text) {
#if defined(__SSE2__)
  Masks m;
  // '[' and '{', and ']' and '}', differ only in the bit 0x20.
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), brace = _mm_set1_epi8('{'),
                closing = _mm_set1_epi8('}');
  for (unsigned k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * k));
    const __m128i folded = _mm_or_si128(v, caseBit);
    const auto bits = [k](__m128i equal) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(equal))) << (16 * k);
    };
    m.quote |= bits(_mm_cmpeq_epi8(v, quote));
    m.backslash |= bits(_mm_cmpeq_epi8(v, backslash));
    m.brace |= bits(_mm_cmpeq_epi8(v, brace));
    m.open |= bits(_mm_cmpeq_epi8(folded, brace));
    m.close |= bits(_mm_cmpeq_epi8(folded, closing));
  }
  return m;
#else
  return plainMasks(text);
#endif
}

std::optional<size_t> BracketScan::feed(const char* text, size_t size) {
  for (size_t at = 0; at + block <= size; at += block) {
    Masks m = masks(text + at);
    const uint64_t escaped = escapedBytes(m.backslash, escaped_);
    const uint64_t inString = prefixXor(m.quote & ~escaped) ^ inString_;
    inString_ = static_cast<uint64_t>(static_cast<int64_t>(inString) >> 63);
    m.open &= ~inString;
    m.close &= ~inString;
    m.brace &= ~inString;
    const auto closes = static_cast<size_t>(std::popcount(m.close));
    if (closes < depth_) {
      // Not even closing brackets alone could bring the depth to zero in this block.
      depth_ = depth_ + static_cast<size_t>(std::popcount(m.open)) - closes;
      objects_ += static_cast<size_t>(std::popcount(m.brace));
      continue;
    }
    for (uint64_t brackets = m.open | m.close; brackets; brackets &= brackets - 1) {
      const uint64_t bit = brackets & (~brackets + 1);
      if (m.open & bit) {
        ++depth_;
        continue;
      }
      if (--depth_ > 0) continue;
      const uint64_t upTo = bit | (bit - 1);
      objects_ += static_cast<size_t>(std::popcount(m.brace & upTo));
      return at + static_cast<size_t>(std::countr_zero(bit)) + 1;
    }
    objects_ += static_cast<size_t>(std::popcount(m.brace));
  }
  return std::nullopt;
}

}  // namespace voxtrail
