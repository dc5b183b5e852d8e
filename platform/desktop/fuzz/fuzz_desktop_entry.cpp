// Desktop entry files, Exec lines, cgroup lists and sandbox descriptions as another program may
// write them: any bytes, ill-formed UTF-8, unclosed quotes, lines without end.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/desktop_entries.h"
#include "platform/desktop/entry_index.h"
#include "platform/desktop/sandbox_ids.h"

namespace {

using namespace platform::desktop;

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr const char* locales[] = {"", "de_DE.UTF-8", "sr_RS@latin", "pt_BR", "C"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The locale from the last byte, the text from all the others: in a buffer of their own
  // size, so that a read past the text's end is a read past the buffer.
  FuzzedDataProvider provider(data, size);
  const std::vector<std::string> keys = localeKeys(locales[provider.ConsumeIntegral<uint8_t>() % 5]);
  const std::vector<char> bytes = provider.ConsumeRemainingBytes<char>();
  const std::string_view text(bytes.data(), bytes.size());

  const Entry entry = parseEntry(text, keys);
  if (entry.name) {
    check(!entry.name->empty() && isUtf8(*entry.name));
    for (char c : *entry.name) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  }
  for (const std::optional<std::string>& line : {entry.exec, entry.tryExec}) {
    if (!line) continue;
    if (const std::optional<std::string> program = execProgram(*line)) {
      check(!program->empty() && program->find('\0') == std::string::npos);
      check(!runsOtherPrograms(fileNameOf(*program)));
    }
  }
  if (const std::optional<std::string> program = execProgram(text)) check(!program->empty());

  const Scope scope = scopeOf(text);
  check(scope.appScope.empty() == scope.appIds.empty());
  for (const std::string& id : scope.appIds) check(!id.empty());
  if (scope.snapId) check(scope.snapId->find('_') != std::string::npos);
  if (const std::optional<std::string> id = flatpakId(text))
    check(!id->empty() && id->find('/') == std::string::npos);
  return 0;
}
