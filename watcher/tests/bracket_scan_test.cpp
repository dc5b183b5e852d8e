// The structural scan against a byte-by-byte reading of the same texts: where a value
// ends and how many objects it holds, with strings, escapes and brackets in strings, the
// text cut into blocks at every offset.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "watcher/bracket_scan.h"

namespace voxtrail {
namespace {

struct Found {
  std::optional<size_t> end;
  size_t objects = 0;
  bool operator==(const Found&) const = default;
};

// The end of the value that starts at text[0] and its '{' outside strings, one byte at
// a time.
Found plainly(const std::string& text) {
  Found found;
  size_t depth = 0;
  bool inString = false, escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') inString = true;
    if (c == '{') ++found.objects;
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) {
      found.end = i + 1;
      return found;
    }
  }
  return found;
}

// The scan fed in pieces of `blocks` blocks; the text is padded with spaces to whole blocks.
Found scanned(std::string text, size_t blocks) {
  const size_t size = text.size();
  text.resize((size + BracketScan::block - 1) / BracketScan::block * BracketScan::block, ' ');
  BracketScan scan;
  const size_t piece = blocks * BracketScan::block;
  for (size_t at = 0; at < text.size(); at += piece) {
    const size_t length = std::min(piece, text.size() - at);
    if (const auto end = scan.feed(text.data() + at, length)) {
      if (at + *end > size) return {};
      return {at + *end, scan.objects()};
    }
  }
  return {};
}

// Texts that open with a bracket, made of brackets and strings that hold brackets,
// escaped quotes and runs of escaped backslashes; backslashes stand only in strings, as
// in JSON.
std::string randomValue(std::mt19937& random, size_t size) {
  static const char outside[] = "{}[]:,a";
  static const char* const inside[] = {"\\\\", "\\\"", "{", "}", "[", "]", "x", "\\n"};
  std::string text = random() % 2 ? "{" : "[";
  while (text.size() < size) {
    if (random() % 4 != 0) {
      text.push_back(outside[random() % (sizeof(outside) - 1)]);
      continue;
    }
    text.push_back('"');
    for (size_t k = random() % 12; k > 0; --k) {
      const char* piece = inside[random() % (sizeof(inside) / sizeof(inside[0]))];
      for (size_t run = piece[0] == '\\' ? 1 + random() % 40 : 1; run > 0; --run) text += piece;
    }
    text.push_back('"');
  }
  return text;
}

TEST(BracketScan, MasksAreTheSameBothWays) {
  std::mt19937 random(11);
  std::string block(BracketScan::block, ' ');
  for (int round = 0; round < 2000; ++round) {
    for (char& c : block) c = static_cast<char>(random() % 4 ? random() % 128 : "{}[]\"\\"[random() % 6]);
    const BracketScan::Masks vector = BracketScan::masks(block.data());
    const BracketScan::Masks plain = BracketScan::plainMasks(block.data());
    EXPECT_EQ(vector.quote, plain.quote);
    EXPECT_EQ(vector.backslash, plain.backslash);
    EXPECT_EQ(vector.open, plain.open);
    EXPECT_EQ(vector.close, plain.close);
    EXPECT_EQ(vector.brace, plain.brace);
  }
}

TEST(BracketScan, FindsTheEndAsAByteByByteReading) {
  std::mt19937 random(5);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = randomValue(random, 1 + random() % 400);
    Found want = plainly(text);
    if (!want.end) want = {};  // the objects count only once the end is found
    for (size_t blocks : {1, 2, 7}) EXPECT_EQ(scanned(text, blocks), want) << text << " in " << blocks;
  }
}

TEST(BracketScan, HandWrittenCases) {
  struct Case {
    std::string text;
    Found want;
  };
  const std::string longString = "\"" + std::string(200, 'x') + "\\\\\"";
  const std::vector<Case> cases = {
      {"{}", {2, 1}},
      {"[]", {2, 0}},
      {R"({"a":"}"})", {9, 1}},
      {R"({"a":"\"}"} )", {11, 1}},
      {R"({"a":"\\"})", {10, 1}},
      {R"([{"a":[{}]},{}] ,)", {15, 3}},
      {R"({"a":"\\\"}"})", {13, 1}},
      {"{\"a\":" + longString + "}", {6 + longString.size(), 1}},
      {"{\"" + std::string(63, '\\') + "\"}\"}", {69, 1}},  // the backslashes run to a block's end
      {R"({"a":[1,2}])", {11, 1}},                          // mismatched: the parse rejects it
      {R"({"a":"}")", {}},
      {"[[[", {}},
  };
  for (const Case& c : cases) {
    if (c.want.end) {
      EXPECT_EQ(plainly(c.text), c.want) << c.text;
    }
    for (size_t blocks : {1, 3}) EXPECT_EQ(scanned(c.text, blocks), c.want) << c.text;
  }
}

}  // namespace
}  // namespace voxtrail
