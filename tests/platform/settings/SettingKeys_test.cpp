// SPDX-License-Identifier: MIT
#include "platform/settings/SettingKeys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSettings>
#include <QString>

#include <map>

#include "platform/settings/Settings.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {

// Checks the settings key names and the first-run seeding built on them. The seeding tests each
// work in a temporary store: they prepare or seed it, then compare what the settings functions
// read back, or what QTX.ini itself holds. A seeding run must come after the store is created, and
// its result tells whether it wrote anything.
TEST(SettingKeys, BandKeysHaveOneSpaceAndNoLeadingZero) {
  EXPECT_EQ(keys::Colour(1), "Colour 1");
  EXPECT_EQ(keys::Colour(6), "Colour 6");
  EXPECT_EQ(keys::Days(3), "Days 3");
  EXPECT_EQ(keys::Days(10), "Days 10");
}

// Everything in the store's file, key by key, read by a QSettings of its own.
std::map<std::string, std::string> StoredKeys(const test::TempSettings& store) {
  // Flushed first, because the QSettings below sees only what has reached the disk.
  FlushSettings();
  QSettings file(QString::fromStdString((store.Folder() / "QTX.ini").string()),
                 QSettings::IniFormat);
  // Within the group, childKeys() gives bare names such as "Days 1" and leaves out keys of other
  // sections.
  file.beginGroup("Bramblet");
  std::map<std::string, std::string> keysAndValues;
  for (const QString& key : file.childKeys()) {
    keysAndValues[key.toStdString()] = file.value(key).toString().toStdString();
  }
  return keysAndValues;
}

TEST(SettingKeys, FirstRunSeedsExactlyTheElevenBandKeys) {
  const test::TempSettings store;
  EXPECT_TRUE(SeedFirstRun());
  const std::map<std::string, std::string> expected = {
      {"Colour 1", "65535"},    {"Colour 2", "65280"},    {"Colour 3", "16776960"},
      {"Colour 4", "16711680"}, {"Colour 5", "16711935"}, {"Colour 6", "255"},
      {"Days 1", "1"},          {"Days 2", "7"},          {"Days 3", "30"},
      {"Days 4", "92"},         {"Days 5", "365"},
  };
  // Comparing whole maps makes an extra key fail as well as a missing one.
  EXPECT_EQ(StoredKeys(store), expected);
  EXPECT_EQ(ReadSetting(keys::Days(6), keys::kDaysDefaultForPanelAndKey), "++++");
}

TEST(SettingKeys, SecondRunWritesNothing) {
  const test::TempSettings store;
  ASSERT_TRUE(SeedFirstRun());
  struct stat before {};
  ASSERT_EQ(stat((store.Folder() / "QTX.ini").c_str(), &before), 0);
  EXPECT_FALSE(SeedFirstRun());
  struct stat after {};
  ASSERT_EQ(stat((store.Folder() / "QTX.ini").c_str(), &after), 0);
  // A rewrite within the same second would show only in the nanoseconds, so both parts are
  // compared.
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);  // a rewrite would rename a new file into place
}

// Only the exact text "xxx" in "Colour 1" (or its absence) seeds; the other keys are not looked at.
TEST(SettingKeys, SeedingLooksAtColourOneAlone) {
  const std::pair<const char*, bool> cases[] = {
      {"xxx", true}, {"", false}, {"XXX", false}, {"xxx ", false}, {"16777215", false},
  };
  for (const auto& [colourOne, seeds] : cases) {
    // A new store for each case: "Colour 2" seeded by the "xxx" case would otherwise still be
    // there when the next expects "-".
    const test::TempSettings store;
    WriteSetting(keys::Colour(1), colourOne);
    WriteSetting(keys::Days(2), "14");
    EXPECT_EQ(SeedFirstRun(), seeds) << '"' << colourOne << '"';
    // The default "-" tells an absent key from one stored empty, as in the second case.
    EXPECT_EQ(ReadSetting(keys::Colour(1), "-"), seeds ? "65535" : colourOne);
    EXPECT_EQ(ReadSetting(keys::Days(2), "-"), seeds ? "7" : "14");
    EXPECT_EQ(ReadSetting(keys::Colour(2), "-"), seeds ? "65280" : "-");
  }
}

}  // namespace
}  // namespace bramblet
