// SPDX-License-Identifier: MIT
// Small helpers the tests share: a file's bytes, a file written whole, a text's lines, a wide
// export, and whether a tool is on PATH.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bramblet::test {

// The bytes of `file`; empty when it cannot be read.
[[nodiscard]] inline std::string ReadWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes `content` as the whole of `file`.
inline void Write(const std::filesystem::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

// Whether the shell finds `name` on PATH.
// An export of `folders` folders side by side, each with one file of a byte: long enough to
// export that a run can be caught while it writes.
[[nodiscard]] inline std::string WideExport(int folders) {
  std::string text = R"([1,2,{},[{"name":"/r"})";
  for (int i = 0; i < folders; ++i)
    text += R"(,[{"name":"d)" + std::to_string(i) + R"("},{"name":"f","asize":1}])";
  return text + "]]";
}

[[nodiscard]] inline bool HaveTool(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The lines of `text`, without their line breaks.
[[nodiscard]] inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace bramblet::test
