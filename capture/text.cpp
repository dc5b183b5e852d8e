#include "capture/text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>

namespace voxtrail {
namespace {

bool isAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// One character iterator per thread: creating one costs far more than using it.
icu::BreakIterator* graphemes() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(it) : nullptr;
  }();
  return iterator.get();
}

// Calls `visit(byteOffset)` at every grapheme boundary after the start until it returns false.
template <class Visit>
void eachBoundary(std::string_view text, Visit visit) {
  icu::BreakIterator* it = graphemes();
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (!it || U_FAILURE(status)) {
    utext_close(ut);
    return;
  }
  it->setText(ut, status);
  if (U_SUCCESS(status)) {
    it->first();
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
      if (!visit(static_cast<size_t>(b))) break;
  }
  // Detach the iterator from the text before the text goes away.
  it->setText(icu::UnicodeString());
  utext_close(ut);
}

}  // namespace

std::string lowercased(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

size_t graphemeCount(std::string_view text) {
  return graphemeSummary(text).count;
}

GraphemeSummary graphemeSummary(std::string_view text) {
  GraphemeSummary result;
  if (text.empty()) return result;
  if (isAscii(text)) {
    // CR LF is the one ASCII pair that forms a single character.
    result.count = text.size();
    for (size_t i = 1; i < text.size(); ++i)
      if (text[i - 1] == '\r' && text[i] == '\n') --result.count;
    const bool crlf = text.size() >= 2 && text.substr(text.size() - 2) == "\r\n";
    result.last = text.substr(text.size() - (crlf ? 2 : 1));
    return result;
  }
  size_t previous = 0;
  eachBoundary(text, [&](size_t b) {
    ++result.count;
    result.last = text.substr(previous, b - previous);
    previous = b;
    return true;
  });
  return result;
}

std::string firstGraphemes(std::string_view text, size_t limit) {
  if (text.size() <= limit) {
    // Fewer bytes than the limit means fewer characters too.
    return std::string(text);
  }
  size_t count = 0, end = text.size();
  eachBoundary(text, [&](size_t b) {
    if (++count == limit) {
      end = b;
      return false;
    }
    return true;
  });
  if (limit == 0) end = 0;
  return std::string(text.substr(0, end));
}

}  // namespace voxtrail
