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
#include <string>
#include <string_view>
#include <vector>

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

int Usage(const char* synopsis) {
  std::fprintf(stderr, "Usage: bramblet %s\n", synopsis);
  return 2;
}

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

// Takes a leading "--size WxH" off `words`. False when it is there but malformed.
bool TakeSize(std::vector<std::string>& words, Size& size) {
  if (words.empty() || words.front() != "--size") return true;
  if (words.size() < 2) return false;
  const auto parsed = ParseSize(words[1]);
  if (!parsed) return false;
  size = *parsed;
  words.erase(words.begin(), words.begin() + 2);
  return true;
}

// Takes a leading "--scale N" off `words`, N a whole number from 1 to 4. False when it is there
// but malformed.
bool TakeScale(std::vector<std::string>& words, int& scale) {
  if (words.empty() || words.front() != "--scale") return true;
  if (words.size() < 2) return false;
  const std::string& text = words[1];
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxScale) {
    return false;
  }
  scale = value;
  words.erase(words.begin(), words.begin() + 2);
  return true;
}

// Scans the path words and draws the result on `surface` (resized to `size`), registering the
// blocks. False when the path was refused (the message is already on standard error).
bool ScanAndDraw(const std::vector<std::string>& pathWords, Size size, QtSurface& surface) {
  if (!HeadlessScan(pathWords)) return false;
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
bool WritePicture(const QImage& image, const std::string& file) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  OutputFile out(file);
  const bool encoded = image.save(&buffer, "PNG");
  if (encoded && out.Open() &&
      out.Write(std::string_view(png.constData(), static_cast<std::size_t>(png.size()))) &&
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
  constexpr const char* kSynopsis = "--snapshot FILE.png [--size WxH] [--scale N] PATH...";
  // A first word "--size" means the file was left out.
  if (args.empty() || args.front() == "--size") return Usage(kSynopsis);
  const std::string& file = args.front();
  std::vector<std::string> words(args.begin() + 1, args.end());
  Size size;
  int scale = 1;
  // The two options in either order.
  if (!TakeSize(words, size) || !TakeScale(words, scale) || !TakeSize(words, size) ||
      words.empty()) {
    return Usage(kSynopsis);
  }

  QtSurface surface;
  surface.setDevicePixelRatio(scale);
  if (!ScanAndDraw(words, size, surface)) return 2;
  if (!WritePicture(surface.image(), file)) return 1;
  return HeadlessScanStatus();
}

int RunBlocks(const std::vector<std::string>& args) {
  constexpr const char* kSynopsis = "--blocks [--size WxH] PATH...";
  std::vector<std::string> words = args;
  Size size;
  if (!TakeSize(words, size) || words.empty()) return Usage(kSynopsis);

  QtSurface surface;
  if (!ScanAndDraw(words, size, surface)) return 2;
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
