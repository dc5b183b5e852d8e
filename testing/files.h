#pragma once
// Reading and writing the files of a test, whole, and finding the source tree's own files.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// A file's whole content; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);
// Everything written so far to a temporary FILE* (tmpfile()), read from its start.
std::string contents(std::FILE* file);
// The lines of a text, without their line ends (a last line end starts no line).
std::vector<std::string> lines(const std::string& text);

// A file of the source tree (or of $KAVRI_SOURCE when set).
std::filesystem::path sourceFile(const std::string& relative);

}  // namespace testing_support
