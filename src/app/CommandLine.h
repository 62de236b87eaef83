// SPDX-License-Identifier: MIT
// The words of a headless mode's command line, read as the shell's user expects them: options
// and their values, operands, "--" ending the options; and a path written back as one word the
// shell reads as those very bytes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bramblet {

// An option a mode knows, by its long name ("--size"), and whether a value follows it.
struct KnownOption {
  std::string_view name;
  bool takesValue = false;
};

// What the words came to: the options given, in order (the value empty for one that takes
// none), and the operands. `error` says what was wrong ("unknown option --bogus", "--size needs
// a value"); nothing else is then to be used.
struct ParsedWords {
  struct Option {
    std::string name;
    std::string value;
  };
  std::vector<Option> options;
  std::vector<std::string> operands;
  std::string error;
};

// Reads `words`: a word beginning with "-" is an option (the value of one that takes a value is
// the next word, whatever it is, or what follows "=" in "--size=WxH"), except "-" alone, an
// operand as for most programs; "--" ends the options and every word after it is an operand,
// so a folder named "--x" is "-- --x". Options and operands may come in any order.
[[nodiscard]] ParsedWords ParseWords(const std::vector<std::string>& words,
                                     std::span<const KnownOption> known);

// `bytes` as one word of a shell (sh, bash, zsh): as it is when it holds only characters no
// shell reads otherwise, else in single quotes, with each "'" as '\'' and each control character
// or byte that is not UTF-8 as $'\ooo' (as GNU du and ls name such files), so that the word
// pasted into a shell names the same bytes.
[[nodiscard]] std::string ShellWord(std::string_view bytes);

}  // namespace bramblet
