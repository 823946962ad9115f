/*
 * Pins the engine's small lookup and arithmetic helpers to fixed results: error texts, audio bit
 * rates, picture fitting and duration parsing. Nearly all tests walk a local table of cases, call
 * one helper per row and compare its return value or the arguments it changed. The error tests
 * also take one failure through a real MCMediaProbe, so the path from a failed open to the stored
 * text is covered too. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "engine/mc_error.h"
#include "engine/media_probe.h"
#include "engine/stages/encoder.h"
#include "engine/stages/video_convert.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

TEST(EngineErrors, TextsAndFallback) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {AVERROR_DECODER_NOT_FOUND, "未找到解码器"},
      {AVERROR_INVALIDDATA, "检测到无效数据输入(检测输入文件)"},
      {AVERROR(ENOENT), "未找到对应文件或文件夹"},
      {AVERROR(ENOSPC), "硬件(磁盘)存储空间不足"},
      {AVERROR_INPUT_CHANGED, "输入内容变更"},  // shares its code with a later row; the first wins
      {AVERROR(EXDEV), "Cross-device link"},
  };
  for (const auto& c : cases) {
    MCErrorInfo e;
    SetError(e, c.code, "Unit::Op");
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.text, c.text);
    EXPECT_EQ(e.where, "Unit::Op");
  }
  // ETIMEDOUT stands for the codes without a text of their own: the result must equal what
  // av_strerror writes for the same code, so an unlisted error still reaches the user with a
  // message.
  MCErrorInfo other;
  SetError(other, AVERROR(ETIMEDOUT), "Unit::Op");
  char buf[256];
  av_strerror(AVERROR(ETIMEDOUT), buf, sizeof buf);
  EXPECT_EQ(other.text, buf);
}

// errno numbers differ between platforms; each row must carry this platform's number for its error,
// and the numbers other platforms use for these errors must not pick up their texts here.
TEST(EngineErrors, ErrnoTextsFollowThisPlatformsNumbers) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {AVERROR(EDEADLK), "避免资源死锁"},       {AVERROR(ENAMETOOLONG), "文件名过长"},
      {AVERROR(ENOLCK), "No locks available"}, {AVERROR(ENOSYS), "未实现逻辑"},
      {AVERROR(ENOTEMPTY), "文件夹非空"},       {AVERROR(EILSEQ), "无效字节序列"},
      {AVERROR(EAGAIN), "资源暂时不可用，请重试"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorText(c.code), c.text) << c.code;

  // Errors the table has no row for: FFmpeg's own text, whatever number they have here.
  for (int e : {ELOOP, ENOMSG}) {
    char buf[256];
    av_strerror(AVERROR(e), buf, sizeof buf);
    EXPECT_EQ(ErrorText(AVERROR(e)), buf) << e;
  }
}

// A real failure reaches the user with the text of its error.
TEST(EngineErrors, TooLongFileNameIsReportedAsSuch) {
  // The name is 304 bytes long, over the 255 that common file systems allow for one name, so the
  // open fails with ENAMETOOLONG and not with ENOENT, although no such file exists.
  const std::string path = "/tmp/" + std::string(300, 'a') + ".mp4";
  MCMediaProbe probe;
  EXPECT_FALSE(probe.Open(path).has_value());
  EXPECT_EQ(probe.LastError().code, AVERROR(ENAMETOOLONG));
  EXPECT_EQ(probe.LastError().text, "文件名过长");
}

TEST(EngineEncoders, DefaultAudioBitRates) {
  struct Case {
    AVCodecID codec;
    int rate;
    int64_t kbps;
    int outRate;
  };
  const Case cases[] = {
      {AV_CODEC_ID_AAC, 44100, 352, 44100},   {AV_CODEC_ID_MP3, 44100, 320, 44100},
      {AV_CODEC_ID_MP2, 44100, 384, 44100},   {AV_CODEC_ID_VORBIS, 44100, 176, 44100},
      {AV_CODEC_ID_MP3, 22050, 160, 22050},   {AV_CODEC_ID_MP3, 11025, 80, 44100},
      {AV_CODEC_ID_AAC, 4000, 64, 8000},
  };
  for (const auto& c : cases) {
    // The rate goes in by reference and may come back changed: MP3 at 11025 Hz gives 80 kbit/s and
    // moves the rate to 44100, AAC at 4000 Hz moves it to 8000. A copy keeps the case table
    // intact.
    int r = c.rate;
    EXPECT_EQ(DefaultAudioBitRate(c.codec, r), c.kbps * 1000) << avcodec_get_name(c.codec) << " " << c.rate;
    EXPECT_EQ(r, c.outRate);
  }
}

TEST(EngineEncoders, ExplicitAudioBitRates) {
  struct Case {
    AVCodecID codec;
    int64_t bitRate;
    int rate, channels;
    int64_t outBitRate;
    int outRate, outChannels;
  };
  const Case cases[] = {
      {AV_CODEC_ID_MP2, 100000, 44100, 2, 112000, 24000, 2},  // in neither list: MPEG-2 list and range
      {AV_CODEC_ID_MP2, 128000, 44100, 2, 128000, 44100, 2},
      {AV_CODEC_ID_MP3, 144000, 44100, 2, 144000, 24000, 2},
      {AV_CODEC_ID_MP3, 24000, 44100, 2, 24000, 8000, 2},
      {AV_CODEC_ID_AC3, 20000, 22050, 6, 20000, 32000, 4},
      {AV_CODEC_ID_AMR_NB, 12200, 44100, 2, 12200, 8000, 1},
  };
  for (const auto& c : cases) {
    // All three values are in-out. The AC3 row keeps its 20000 bit/s while the rate rises from
    // 22050 to 32000 and the channels drop from 6 to 4; only the first MP2 row has its bit rate
    // itself altered.
    int64_t b = c.bitRate;
    int r = c.rate, ch = c.channels;
    FitExplicitAudioBitRate(c.codec, b, r, ch);
    EXPECT_EQ(b, c.outBitRate) << avcodec_get_name(c.codec);
    EXPECT_EQ(r, c.outRate) << avcodec_get_name(c.codec);
    EXPECT_EQ(ch, c.outChannels) << avcodec_get_name(c.codec);
  }
}

TEST(EngineVideo, KeepAspectFit) {
  struct Case {
    int w, h, encW, encH;
    MCAspectFit fit;
  };
  const Case cases[] = {
      {1920, 1080, 1280, 720, {1280, 720, 0, 0}},
      {1080, 1920, 1280, 720, {404, 720, 438, 0}},
      {1280, 720, 720, 720, {720, 404, 0, 158}},
  };
  for (const auto& c : cases) {
    // With square pixels, 1080x1920 into 1280x720 gives a width of 720 x 1080 / 1920 = 405, taken
    // down to the even 404, and a left pad of (1280 - 404) / 2 = 438.
    MCAspectFit f = KeepAspectFit(c.w, c.h, AVRational{1, 1}, c.encW, c.encH);
    EXPECT_EQ(f.scaleW, c.fit.scaleW);
    EXPECT_EQ(f.scaleH, c.fit.scaleH);
    EXPECT_EQ(f.padX, c.fit.padX);
    EXPECT_EQ(f.padY, c.fit.padY);
  }
}

TEST(EngineProbe, DurationString3) {
  // One minute and 30.5 seconds make 90.5. Empty or unreadable text gives 0, so a caller cannot
  // tell it from a real zero duration.
  EXPECT_DOUBLE_EQ(ParseDurationString3("00:01:30.500"), 90.5);
  EXPECT_DOUBLE_EQ(ParseDurationString3("01:00:00.000"), 3600.0);
  EXPECT_DOUBLE_EQ(ParseDurationString3(""), 0.0);
  EXPECT_DOUBLE_EQ(ParseDurationString3("garbage"), 0.0);
}

}  // namespace
