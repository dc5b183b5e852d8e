// bare-parse: the baseline of the replay benchmark. Reads a file and parses the whole
// document with simdjson's DOM parser, as any reader of the file must at least do,
// then prints the number of polls so the work cannot be skipped.
//
// usage: bare-parse FILE

#include <cstdio>

#include <simdjson.h>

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
  std::printf("%zu polls\n", polls.size());
  return 0;
}
