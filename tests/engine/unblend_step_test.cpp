// The engine's unblend step on hand-made frames: which stored formats it takes, the blend undone
// per plane, interpolation where the logo is too opaque, and frames outside the plan's time.
#include <gtest/gtest.h>

#include "engine/ff_ptr.h"
#include "engine/stages/unblend_step.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

TEST(UnblendStep, TakesPlanarFormatsOfUpToSixteenBits) {
  struct Case {
    AVPixelFormat format;
    bool taken;
  } cases[] = {
      {AV_PIX_FMT_YUV420P, true},    {AV_PIX_FMT_YUVJ420P, true}, {AV_PIX_FMT_YUV444P, true},
      {AV_PIX_FMT_YUV420P10LE, true}, {AV_PIX_FMT_GBRP, true},     {AV_PIX_FMT_GRAY8, true},
      {AV_PIX_FMT_NV12, false},       {AV_PIX_FMT_RGB24, false},   {AV_PIX_FMT_YUV420P10BE, false},
      {AV_PIX_FMT_PAL8, false},       {AV_PIX_FMT_YUYV422, false}, {AV_PIX_FMT_GRAYF32LE, false},
  };
  for (const Case& c : cases) EXPECT_EQ(MCUnblendSupports(c.format), c.taken) << av_get_pix_fmt_name(c.format);
  int planes = 0, w[4] = {0}, h[4] = {0};
  ASSERT_TRUE(MCPlaneSizes(AV_PIX_FMT_YUV420P, 7, 5, &planes, w, h));
  EXPECT_EQ(planes, 3);
  EXPECT_EQ(w[1], 4);  // rounded up
  EXPECT_EQ(h[2], 3);
}

TEST(UnblendStep, UndoesTheBlendFillsTheOpaquePixelAndKeepsToItsTime) {
  FramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_GRAY8;
  frame->width = 8;
  frame->height = 4;
  ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) frame->data[0][y * frame->linesize[0] + x] = 100;
  // A logo at 50 % of white (200 in these levels) over 2..5 x 1..2; pixel (3, 1) nearly opaque.
  MCUnblendPlan plan;
  plan.width = 8;
  plan.height = 4;
  plan.pixFmt = AV_PIX_FMT_GRAY8;
  plan.startUs = 1000;
  plan.endUs = 2000;
  MCUnblendArea a;
  a.x = 2;
  a.y = 1;
  a.w = 4;
  a.h = 2;
  a.gain.assign(8, 2.0f);       // background = observed / 0.5 - 200
  a.offset.assign(8, 200.0f);
  a.fill.assign(8, 0);
  a.fill[1] = 1;
  MCPrepareFill(a, 8, 4);
  plan.areas.push_back(a);
  for (int y = 1; y < 3; ++y)
    for (int x = 2; x < 6; ++x) frame->data[0][y * frame->linesize[0] + x] = 150;  // 0.5 * 100 + 0.5 * 200
  frame->data[0][1 * frame->linesize[0] + 3] = 250;  // what the opaque pixel shows: not the background

  EXPECT_EQ(MCUnblendFrame(plan, frame.get(), 999), 0);  // before its time: untouched
  EXPECT_EQ(frame->data[0][frame->linesize[0] + 2], 150);
  EXPECT_FALSE(MCUnblendApplies(plan, 2000));
  ASSERT_TRUE(MCUnblendApplies(plan, 1500));
  ASSERT_EQ(MCUnblendFrame(plan, frame.get(), 1500), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(frame->data[0][y * frame->linesize[0] + x], 100) << x << "," << y;

  // A frame of another size is refused, not read past its end.
  FramePtr small(av_frame_alloc());
  small->format = AV_PIX_FMT_GRAY8;
  small->width = 4;
  small->height = 4;
  ASSERT_EQ(av_frame_get_buffer(small.get(), 0), 0);
  EXPECT_EQ(MCUnblendFrame(plan, small.get(), 1500), AVERROR(EINVAL));
}
