#include "platform/Settings.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>

#include "platform/NumberText.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace bramblet {
namespace {

// One QSettings object for the process: opening one per read would parse the file each time,
// and the drawing reads several options for every block. It is created on first use and
// replaced by UseSettingsFolder. The store is used from the user-interface thread only.
struct Store {
  std::string app;
  std::unique_ptr<QSettings> settings;
  bool writeFailureReported = false;
};

Store& TheStore() {
  static Store store;
  return store;
}

QSettings& Open(std::string_view app) {
  Store& store = TheStore();
  if (!store.settings || store.app != app) {
    store.settings.reset();
    // The organisation names the file (QTX.ini in the user's configuration folder); the section
    // is a group inside it.
    store.settings = std::make_unique<QSettings>(
        QSettings::IniFormat, QSettings::UserScope,
        QString::fromUtf8(app.data(), static_cast<qsizetype>(app.size())));
    store.settings->setFallbacksEnabled(false);
    store.app = std::string(app);
  }
  return *store.settings;
}

QString KeyPath(std::string_view section, std::string_view key) {
  std::string path;
  path.reserve(section.size() + 1 + key.size());
  path.append(section).append("/").append(key);
  return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
}

// Valid UTF-8 is kept as a QString, so the INI file stays readable text. Anything else is kept
// as a QByteArray, which Qt writes escaped, so that its bytes come back unchanged.
QVariant ToStored(std::string_view value) {
  if (IsValidUtf8(value)) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
  }
  return QByteArray(value.data(), static_cast<qsizetype>(value.size()));
}

std::string FromStored(const QVariant& stored) {
  switch (stored.typeId()) {
    case QMetaType::QByteArray: {
      const QByteArray bytes = stored.toByteArray();
      return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    case QMetaType::QStringList: {
      // Only a file edited by hand holds an unquoted list ("a, b"); give back its items joined
      // as they were separated.
      const QByteArray text = stored.toStringList().join(QStringLiteral(", ")).toUtf8();
      return std::string(text.constData(), static_cast<std::size_t>(text.size()));
    }
    default: {
      const QByteArray text = stored.toString().toUtf8();
      return std::string(text.constData(), static_cast<std::size_t>(text.size()));
    }
  }
}

std::optional<std::string> StoredText(std::string_view app, std::string_view section,
                                      std::string_view key) {
  const QVariant stored = Open(app).value(KeyPath(section, key));
  if (!stored.isValid()) return std::nullopt;
  return FromStored(stored);
}

void SyncAndReport(QSettings& settings) {
  settings.sync();
  Store& store = TheStore();
  if (settings.status() != QSettings::AccessError || store.writeFailureReported) return;
  store.writeFailureReported = true;
  const QByteArray file = settings.fileName().toLocal8Bit();
  std::fprintf(stderr, "%s: cannot write settings to %s\n", AppTitle().c_str(), file.constData());
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole number from stored text: optional spaces around, an optional sign, digits, and an
// optional point followed by digits (at least one digit in all). A fraction is rounded to the
// nearest whole number, halves to even, exactly on the decimal text (no binary rounding first).
// Nothing when the text has another form or the result lies outside [low, high].
std::optional<std::int64_t> ParseWhole(std::string_view text, std::int64_t low, std::int64_t high) {
  text = TrimSpaces(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  for (char c : whole) {
    if (!IsDigit(c)) return std::nullopt;
  }
  for (char c : fraction) {
    if (!IsDigit(c)) return std::nullopt;
  }
  // Magnitudes are gathered as unsigned 64-bit values; anything beyond that is out of every
  // range a reader asks for.
  constexpr std::uint64_t kCap = std::numeric_limits<std::uint64_t>::max() / 10 - 1;
  std::uint64_t magnitude = 0;
  for (char c : whole) {
    if (magnitude > kCap) return std::nullopt;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!fraction.empty()) {
    const char first = fraction.front();
    const bool restNonZero = fraction.find_first_not_of('0', 1) != std::string_view::npos;
    const bool up = first > '5' || (first == '5' && (restNonZero || magnitude % 2 != 0));
    if (up) ++magnitude;
  }
  if (negative) {
    if (magnitude > static_cast<std::uint64_t>(-(low + 1)) + 1) return std::nullopt;
    return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
  }
  if (magnitude > static_cast<std::uint64_t>(high)) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

template <typename Int>
Int ReadWhole(std::string_view key, Int defaultValue) {
  const auto text = StoredText(kSettingsApp, AppTitle(), key);
  if (!text) return defaultValue;
  const auto value =
      ParseWhole(*text, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max());
  return value ? static_cast<Int>(*value) : defaultValue;
}

}  // namespace

std::string GetSetting(std::string_view app, std::string_view section, std::string_view key,
                       std::string_view defaultText) {
  if (auto text = StoredText(app, section, key)) return std::move(*text);
  return std::string(defaultText);
}

void SaveSetting(std::string_view app, std::string_view section, std::string_view key,
                 std::string_view value) {
  QSettings& settings = Open(app);
  settings.setValue(KeyPath(section, key), ToStored(value));
  SyncAndReport(settings);
}

std::string ReadSetting(std::string_view key, std::string_view defaultText) {
  return GetSetting(kSettingsApp, AppTitle(), key, defaultText);
}

void WriteSetting(std::string_view key, std::string_view value) {
  SaveSetting(kSettingsApp, AppTitle(), key, value);
}

std::int16_t ReadSettingInt16(std::string_view key, std::int16_t defaultValue) {
  return ReadWhole<std::int16_t>(key, defaultValue);
}

std::int32_t ReadSettingInt32(std::string_view key, std::int32_t defaultValue) {
  return ReadWhole<std::int32_t>(key, defaultValue);
}

float ReadSettingSingle(std::string_view key, float defaultValue) {
  const auto text = StoredText(kSettingsApp, AppTitle(), key);
  if (!text) return defaultValue;
  // The same decimal form as the whole-number readers; from_chars rounds the decimal text
  // straight to the nearest float.
  if (!ParseDecimal(*text)) return defaultValue;
  std::string_view digits = TrimSpaces(*text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::string normal(digits);
  if (normal.front() == '.') normal.insert(0, "0");
  if (normal.size() > 1 && normal[0] == '-' && normal[1] == '.') normal.insert(1, "0");
  float value = 0;
  const auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value,
                                         std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) {
    // Below the smallest float the value is zero; above the largest it is not a geometry.
    const bool tiny = normal.find_first_of("123456789") > normal.find('.');
    return tiny ? 0.0f : defaultValue;
  }
  if (ec != std::errc() || end != normal.data() + normal.size()) return defaultValue;
  return value;
}

void FlushSettings() {
  Store& store = TheStore();
  if (store.settings) SyncAndReport(*store.settings);
}

void UseSettingsFolder(const std::string& folder) {
  Store& store = TheStore();
  // Every save was synced already; only writes that failed are pending, and syncing them now
  // would recreate a folder that a test has removed.
  store.settings.reset();
  store.writeFailureReported = false;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                     QString::fromUtf8(folder.data(), static_cast<qsizetype>(folder.size())));
}

}  // namespace bramblet
