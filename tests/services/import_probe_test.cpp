// The sizes an imported video gets: those of the upright picture a player shows, whatever display
// rotation the file stores (ffmpeg's own decoding is the judge).
#include <gtest/gtest.h>

#include <string>

#include "services/import.h"
#include "test_support.h"

using namespace shell;

TEST(ImportProbe, RotatedVideosGetTheirUprightSize) {
  testsupport::ScratchDir dir("import-rotated");
  const std::string clip = dir.file("clip.mp4");
  ASSERT_EQ(testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-preset", "ultrafast",
                              clip})
                .exitCode,
            0);
  std::vector<std::string> paths = {clip};
  for (int tag : {90, 180, 270}) {
    paths.push_back(dir.file("rot" + std::to_string(tag) + ".mp4"));
    ASSERT_TRUE(testsupport::MakeRotatedCopy(clip, paths.back(), tag));
  }
  std::vector<FileItemPtr> items;
  for (const std::string& p : paths) items.push_back(MakeCandidate(QString::fromStdString(p), MediaKind::Video));
  const std::vector<bool> ok = ProbeCandidates(items, MediaKind::Video, nullptr);
  ASSERT_EQ(ok.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    int w = 0, h = 0;
    ASSERT_TRUE(testsupport::ShownVideoSize(paths[i], &w, &h));
    EXPECT_TRUE(ok[i]);
    EXPECT_EQ(items[i]->width, w);
    EXPECT_EQ(items[i]->height, h);
    EXPECT_EQ(items[i]->duration, 2);
  }
  EXPECT_EQ(items[1]->width, 240);  // the 90-degree file really stands upright
  EXPECT_EQ(items[1]->height, 320);
}
