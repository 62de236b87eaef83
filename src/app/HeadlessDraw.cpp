// SPDX-License-Identifier: MIT
// The drawing headless modes: --snapshot writes the graph as a PNG, --blocks lists the blocks the
// same drawing registers. Both draw exactly as the graph window's tick does, on an off-screen
// surface of the size asked for.
#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/CommandLine.h"
#include "app/Headless.h"
#include "model/modMain.h"
#include "platform/OutputFile.h"
#include "platform/Text.h"
#include "platform/qt/QtSurface.h"
#include "render/modDrawTree.h"
#include "render/modNavigate.h"

namespace bramblet {
namespace {

constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 800;
// Far beyond any screen, and small enough that the picture's memory stays sensible.
constexpr int kMaxSide = 16384;
// A snapshot drawn for a HiDPI screen: the same drawing at up to 4 x the pixels.
constexpr int kMaxScale = 4;

struct Size {
  int width = kDefaultWidth;
  int height = kDefaultHeight;
};

std::optional<int> ParseSide(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxSide) {
    return std::nullopt;
  }
  return value;
}

// "WxH" with both sides whole numbers from 1 to kMaxSide.
std::optional<Size> ParseSize(std::string_view text) {
  const auto x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = ParseSide(text.substr(0, x));
  const auto height = ParseSide(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return Size{*width, *height};
}

// What a drawing mode's words ask for: the options read, the paths, or why they were refused.
struct DrawingWords {
  Size size;
  int scale = 1;
  std::vector<std::string> paths;
  std::string error;        // empty when the words were accepted
  bool incomplete = false;  // no path given (nothing else wrong)
};

DrawingWords ReadDrawingWords(const std::vector<std::string>& args, bool withScale) {
  static constexpr KnownOption kBoth[] = {{"--size", true}, {"--scale", true}};
  const ParsedWords parsed = ParseWords(
      args, std::span<const KnownOption>(kBoth, withScale ? std::size_t{2} : std::size_t{1}));
  DrawingWords words;
  words.error = parsed.error;
  for (const auto& option : parsed.options) {
    if (!words.error.empty()) break;
    if (option.name == "--size") {
      if (const auto size = ParseSize(option.value)) {
        words.size = *size;
      } else {
        words.error = "--size takes WxH, two whole numbers from 1 to " + std::to_string(kMaxSide) +
                      ", not " + option.value;
      }
      continue;
    }
    const std::string& text = option.value;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxScale) {
      words.error =
          "--scale takes a whole number from 1 to " + std::to_string(kMaxScale) + ", not " + text;
    } else {
      words.scale = value;
    }
  }
  words.paths = parsed.operands;
  words.incomplete = words.error.empty() && words.paths.empty();
  return words;
}

// The format a snapshot's file name asks for: JPEG for a name ending ".jpg" or ".jpeg", PNG for
// ".png" or a name without an ending (/dev/null); nothing for any other ending, which names a
// format the snapshot does not write.
std::optional<const char*> PictureFormat(std::string_view file) {
  const std::string_view name = file.substr(file.rfind('/') + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "PNG";
  std::string ending(name.substr(dot + 1));
  for (char& c : ending) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ending == "png") return "PNG";
  if (ending == "jpg" || ending == "jpeg") return "JPEG";
  return std::nullopt;
}

// Scans the path words and draws the result on `surface` (resized to `size`), registering the
// blocks. False when the path was refused (the message is already on standard error).
bool ScanAndDraw(const std::vector<std::string>& paths, Size size, QtSurface& surface) {
  if (!HeadlessScan(paths)) return false;
  surface.resize(size.width, size.height);
  DrawGraph(surface, modMain().oRoot);
  return true;
}

// A caption as the registry holds it is display text already; in a headless output each control
// character becomes "?" as well, so every block is one line.
void AppendHeadlessText(std::string& out, std::string_view display) {
  for (std::size_t pos = 0; pos < display.size();) {
    const std::size_t len = CharLengthAt(display, pos);
    const auto lead = static_cast<unsigned char>(display[pos]);
    const bool c0 = len == 1 && (lead < 0x20 || lead == 0x7F);
    // U+0080 to U+009F: C2 80 to C2 9F.
    const bool c1 = len == 2 && lead == 0xC2 && static_cast<unsigned char>(display[pos + 1]) < 0xA0;
    if (c0 || c1) {
      out += '?';
    } else {
      out.append(display.substr(pos, len));
    }
    pos += len;
  }
}

// The picture is made in memory and written as one new file, renamed into place only when every
// byte is on disk: a full disk leaves no truncated picture behind.
bool WritePicture(const QImage& image, const std::string& file, const char* format) {
  QByteArray encodedBytes;
  QBuffer buffer(&encodedBytes);
  buffer.open(QIODevice::WriteOnly);
  OutputFile out(file);
  // Text and one-pixel frames stay sharp in a JPEG of this quality.
  const int quality = std::string_view(format) == "JPEG" ? 92 : -1;
  const bool encoded = image.save(&buffer, format, quality);
  if (encoded && out.Open() &&
      out.Write(std::string_view(encodedBytes.constData(),
                                 static_cast<std::size_t>(encodedBytes.size()))) &&
      out.Finish()) {
    return true;
  }
  const std::string reason = encoded ? out.Reason() : "the picture cannot be encoded";
  std::fprintf(stderr, "Bramblet: cannot write the picture to %s: %s\n", file.c_str(),
               reason.c_str());
  return false;
}

}  // namespace

int RunSnapshot(const std::vector<std::string>& args) {
  constexpr const char* kSynopsis = "--snapshot FILE [--size WxH] [--scale N] PATH...";
  // FILE comes first; a word that looks like an option there means the file was left out (a
  // file named so is ./--x).
  if (args.empty()) return UsageError({}, kSynopsis);
  const std::string& file = args.front();
  if (file.size() > 1 && file[0] == '-') {
    const bool known = file == "--size" || file == "--scale" || file.starts_with("--size=") ||
                       file.starts_with("--scale=") || file == "--";
    return UsageError(known ? "FILE is missing" : "unknown option " + file, kSynopsis);
  }
  const DrawingWords words = ReadDrawingWords({args.begin() + 1, args.end()}, true);
  if (words.incomplete || !words.error.empty()) return UsageError(words.error, kSynopsis);
  const auto format = PictureFormat(file);
  if (!format) {
    return UsageError(
        "cannot write " + file + ": a snapshot is written as PNG (.png) or JPEG (.jpg, .jpeg)",
        kSynopsis);
  }

  QtSurface surface;
  surface.setDevicePixelRatio(words.scale);
  if (!ScanAndDraw(words.paths, words.size, surface)) return 2;
  if (!WritePicture(surface.image(), file, *format)) return 1;
  return HeadlessScanStatus();
}

int RunBlocks(const std::vector<std::string>& args) {
  constexpr const char* kSynopsis = "--blocks [--size WxH] PATH...";
  const DrawingWords words = ReadDrawingWords(args, false);
  if (words.incomplete || !words.error.empty()) return UsageError(words.error, kSynopsis);

  QtSurface surface;
  if (!ScanAndDraw(words.paths, words.size, surface)) return 2;
  std::string out;
  for (const clsBlock& block : Blocks()) {
    for (const std::int32_t edge : {block.Left(), block.Right(), block.Top(), block.Bottom()}) {
      out += std::to_string(edge);
      out += '\t';
    }
    if (const auto& node = block.Object()) {
      out += std::to_string(ClassCode(node->Class()));
      out += '\t';
      out += node->TotalSize().ToText();
    } else {
      out += "0\t-";
    }
    out += '\t';
    AppendHeadlessText(out, block.Caption());
    out += '\n';
  }
  if (!WriteStandardOutput(out) || !FinishStandardOutput()) {
    std::fputs("bramblet: cannot write the blocks to standard output\n", stderr);
    return 1;
  }
  return HeadlessScanStatus();
}

std::optional<int> RunHeadlessDrawing(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view mode = argv[1];
  if (mode != "--snapshot" && mode != "--blocks") return std::nullopt;
  PrepareHeadlessRun();
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  const std::vector<std::string> args(argv + 2, argv + argc);
  // Drawing needs a GUI application object for fonts, never a display: the offscreen platform,
  // whatever the environment names for the windows (a Wayland desktop sets QT_QPA_PLATFORM,
  // and a platform that cannot start would abort the run).
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(qtArgc, qtArgv);
  return mode == "--snapshot" ? RunSnapshot(args) : RunBlocks(args);
}

}  // namespace bramblet
