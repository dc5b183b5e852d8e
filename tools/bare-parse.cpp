// bare-parse: the baseline of the replay benchmark. Reads a file, parses the whole
// document with simdjson's DOM parser and touches every value of it once, as any
// reader of the file must at least do, then prints what it counted so the work cannot
// be skipped.
//
// usage: bare-parse FILE

#include <cstdint>
#include <cstdio>
#include <vector>

#include <simdjson.h>

namespace {

struct Counts {
  uint64_t values = 0, objects = 0, textBytes = 0, integers = 0;
  double numbers = 0;
};

// Every value once: keys and strings by their length, numbers by their value.
void touch(simdjson::dom::element root, Counts& counts) {
  std::vector<simdjson::dom::element> stack{root};
  while (!stack.empty()) {
    const simdjson::dom::element value = stack.back();
    stack.pop_back();
    ++counts.values;
    simdjson::dom::object fields;
    simdjson::dom::array items;
    switch (value.type()) {
      case simdjson::dom::element_type::OBJECT:
        ++counts.objects;
        if (value.get(fields) != simdjson::SUCCESS) break;
        for (simdjson::dom::key_value_pair field : fields) {
          counts.textBytes += field.key.size();
          stack.push_back(field.value);
        }
        break;
      case simdjson::dom::element_type::ARRAY:
        if (value.get(items) != simdjson::SUCCESS) break;
        for (simdjson::dom::element item : items) stack.push_back(item);
        break;
      case simdjson::dom::element_type::STRING:
        counts.textBytes += value.get_string().value_unsafe().size();
        break;
      case simdjson::dom::element_type::INT64:
        counts.integers += static_cast<uint64_t>(value.get_int64().value_unsafe());
        break;
      case simdjson::dom::element_type::UINT64:
        counts.integers += value.get_uint64().value_unsafe();
        break;
      case simdjson::dom::element_type::DOUBLE:
        counts.numbers += value.get_double().value_unsafe();
        break;
      case simdjson::dom::element_type::BOOL:
        counts.integers += value.get_bool().value_unsafe();
        break;
      case simdjson::dom::element_type::NULL_VALUE:
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: bare-parse FILE\n", stderr);
    return 2;
  }
  simdjson::padded_string bytes;
  if (simdjson::padded_string::load(argv[1]).get(bytes) != simdjson::SUCCESS) {
    std::fprintf(stderr, "bare-parse: cannot read %s\n", argv[1]);
    return 2;
  }
  simdjson::dom::parser parser;
  simdjson::dom::element document;
  simdjson::dom::array polls;
  if (parser.parse(bytes).get(document) != simdjson::SUCCESS || document["polls"].get_array().get(polls)) {
    std::fprintf(stderr, "bare-parse: %s is not a snapshot\n", argv[1]);
    return 2;
  }
  Counts counts;
  touch(document, counts);
  std::printf("%zu polls, %llu values, %llu objects, %llu text bytes, checksum %llu %.1f\n", polls.size(),
              static_cast<unsigned long long>(counts.values), static_cast<unsigned long long>(counts.objects),
              static_cast<unsigned long long>(counts.textBytes),
              static_cast<unsigned long long>(counts.integers), counts.numbers);
  return 0;
}
