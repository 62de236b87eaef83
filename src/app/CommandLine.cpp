// SPDX-License-Identifier: MIT
#include "app/CommandLine.h"

#include <algorithm>
#include <cstdio>

#include "platform/Text.h"

namespace bramblet {
namespace {

// The result points into the caller's span, so it is good only as long as that array lives; null
// means the name is not known.
const KnownOption* Find(std::span<const KnownOption> known, std::string_view name) {
  const auto found = std::find_if(known.begin(), known.end(), [name](const KnownOption& option) {
    return option.name == name;
  });
  return found == known.end() ? nullptr : &*found;
}

// ASCII that no shell reads as anything but itself, wherever it stands in a word.
bool IsPlain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("/._-+,:@%=").find(static_cast<char>(c)) != std::string_view::npos;
}

// A character that a shell word writes as its bytes in octal: a control character or a byte
// that is not UTF-8. U+0080 to U+009F are C2 80 to C2 9F.
bool IsEscaped(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  // No whole UTF-8 character is a single byte of 0x80 or more, so such a byte is a stray one and
  // is escaped along with DEL (0x7F).
  if (character.size() == 1) return lead < 0x20 || lead >= 0x7F;
  return character.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

}  // namespace

ParsedWords ParseWords(const std::vector<std::string>& words, std::span<const KnownOption> known) {
  ParsedWords parsed;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      parsed.operands.insert(parsed.operands.end(), words.begin() + static_cast<long>(i) + 1,
                             words.end());
      break;
    }
    if (word.size() < 2 || word[0] != '-') {
      parsed.operands.push_back(word);
      continue;
    }
    // Only a word with two dashes is split at "="; for any other, npos makes the substr below take
    // the whole word, so "-x=1" is looked up under that full name.
    const auto equals = word.starts_with("--") ? word.find('=') : std::string::npos;
    const std::string name = word.substr(0, equals);
    const KnownOption* rule = Find(known, name);
    if (rule == nullptr) {
      parsed.error = "unknown option " + name;
      return parsed;
    }
    ParsedWords::Option option{name, {}};
    if (equals != std::string::npos) {
      // Whether "=" was there decides, not what follows it: "--size=" passes with an empty value.
      if (!rule->takesValue) {
        parsed.error = name + " takes no value";
        return parsed;
      }
      option.value = word.substr(equals + 1);
    } else if (rule->takesValue) {
      if (i + 1 == words.size()) {
        parsed.error = name + " needs a value";
        return parsed;
      }
      // Stepping `i` here keeps the loop from reading the value as a word of its own, even when it
      // is "--".
      option.value = words[++i];
    }
    parsed.options.push_back(std::move(option));
  }
  return parsed;
}

std::string ShellWord(std::string_view bytes) {
  // An empty word would vanish from the command line, so it is not plain and ends as the pair of
  // quotes at the bottom.
  bool plain = !bytes.empty();
  for (std::size_t pos = 0; plain && pos < bytes.size();) {
    const std::size_t length = CharLengthAt(bytes, pos);
    const std::string_view character = bytes.substr(pos, length);
    plain = length == 1 ? IsPlain(static_cast<unsigned char>(character[0])) : !IsEscaped(character);
    pos += length;
  }
  if (plain) return std::string(bytes);

  enum class In { Nothing, Quotes, Escapes };
  In in = In::Nothing;
  std::string word;
  // Closes the open quoting before starting another, so neighbouring characters of one kind share
  // a pair of quotes: a b'c becomes 'a b'\''c'.
  const auto enter = [&word, &in](In wanted) {
    if (in == wanted) return;
    if (in != In::Nothing) word += '\'';
    if (wanted == In::Quotes) word += '\'';
    if (wanted == In::Escapes) word += "$'";
    in = wanted;
  };
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t length = CharLengthAt(bytes, pos);
    const std::string_view character = bytes.substr(pos, length);
    pos += length;
    if (IsEscaped(character)) {
      enter(In::Escapes);
      for (const char c : character) {
        char octal[8];
        // The cast through unsigned char keeps a byte such as 0xFF at \377; sign-extended, it
        // would overrun three digits and be cut off by the buffer.
        std::snprintf(octal, sizeof octal, "\\%03o",
                      static_cast<unsigned>(static_cast<unsigned char>(c)));
        word += octal;
      }
    } else if (character == "'") {
      enter(In::Nothing);
      word += "\\'";
    } else {
      enter(In::Quotes);
      word += character;
    }
  }
  enter(In::Nothing);
  return word.empty() ? "''" : word;
}

}  // namespace bramblet
