/*
 * Checks the folders and file paths the program builds, by pointing environment variables at known
 * places and putting the old values back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "services/folders.h"

using namespace shell;

TEST(Folders, DataFolderHonoursTheOverrideAndEndsWithASeparator) {
  const QByteArray saved = qgetenv("KELVORA_DATA_DIR");
  qputenv("KELVORA_DATA_DIR", "/tmp/kv data/Kelvora");
  EXPECT_EQ(DataFolder(), QStringLiteral("/tmp/kv data/Kelvora/"));
  EXPECT_EQ(ConfigIniPath(), QStringLiteral("/tmp/kv data/Kelvora/config.ini"));
  EXPECT_EQ(WatermarkPictureFolder(), QStringLiteral("/tmp/kv data/Kelvora/tqrx"));
  // Without the override the parent folder depends on the machine, so just the ending is compared.
  qunsetenv("KELVORA_DATA_DIR");
  EXPECT_TRUE(DataFolder().endsWith(QStringLiteral("/Kelvora/")));
  // An empty saved value leaves the variable unset.
  if (!saved.isEmpty()) qputenv("KELVORA_DATA_DIR", saved);
}

TEST(Folders, TemporaryWorkFolderIsPerUserAndNamedTempShareDir) {
  const QByteArray saved = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_CACHE_HOME", "/tmp/kv-cache");
  EXPECT_EQ(TempWorkFolder(), QStringLiteral("/tmp/kv-cache/Kelvora/tempShareDir/"));
  if (saved.isEmpty())
    qunsetenv("XDG_CACHE_HOME");
  else
    qputenv("XDG_CACHE_HOME", saved);
  EXPECT_TRUE(DesktopFolder().endsWith('/'));
}
