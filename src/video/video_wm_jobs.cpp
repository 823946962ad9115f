/*
 * Turns a video job's settings into engine parameters and a filter graph, and runs them.
 * BuildAndRun ends in RunRange, which tries RunSpliced when the video around a range is kept and
 * otherwise makes one run with RangeParam; both routes ask the job class for its graph and frame
 * steps. spliceError and splicedOutput hold results from outside the converter, and LastError and
 * FinalOutputPath look at them first. The free functions at the end turn time fields and preview
 * rectangles into microseconds and video pixels.
 */
#include "video/video_wm_jobs.h"

#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "engine/gop_splice.h"

#include "video/logo_estimator.h"
#include "video/video_mark_detector.h"

extern "C" {
#include <libavutil/error.h>
}
#include "video/video_task.h"

namespace video {

MCConvertParam ExportParam(bool forceVideoEncode) {
  MCConvertParam p;
  p.failOnCopyWriteError = false;
  p.video.forceVideoEncode = forceVideoEncode;
  p.allowStreamCopy = 0;
  p.videoBitRate = 1000000;
  p.quality = 0;
  p.enableAudio = true;
  return p;
}

MCConvertParam WatermarkExportParam(const OutputQuality& quality, bool wholeVideo) {
  MCConvertParam p;
  p.failOnCopyWriteError = false;
  // The picture always goes through the job's graph; only the sound may be copied, and only when
  // all of it is written (a copied cut would start on the sound's own packet boundaries).
  p.video.forceVideoEncode = true;
  p.allowStreamCopy = wholeVideo ? 1 : 0;
  p.enableAudio = true;
  ApplyOutputQuality(quality, p);
  return p;
}

namespace {

// An open end has two spellings, 0 and INT64_MAX, so an end of 0 is never an empty range.
bool ToTheEnd(int64_t endUs) { return endUs == 0 || endUs == INT64_MAX; }

// Seconds as a filter expression constant, exact to the microsecond.
std::string Seconds(int64_t us) {
  char text[40];
  // Integer division keeps floating-point rounding out: 90500000 gives "90.500000". us must not be
  // negative, as the remainder would carry its own minus sign.
  std::snprintf(text, sizeof(text), "%lld.%06lld", static_cast<long long>(us / 1000000),
                static_cast<long long>(us % 1000000));
  return text;
}

}  // namespace

// The product of the two comparisons acts as a logical and: 2 s to 5 s gives
// gte(t,2.000000)*lt(t,5.000000), so a frame at exactly 5 s is left alone. Unquoted, the commas
// would separate filters in the graph description.
std::string IVideoJob::TimelineSwitch(int64_t startUs, int64_t endUs) const {
  if (rangeMode != RangeMode::KeepOutside || (startUs <= 0 && ToTheEnd(endUs))) return {};
  std::string expr = "gte(t," + Seconds(std::max<int64_t>(startUs, 0)) + ")";
  if (!ToTheEnd(endUs)) expr += "*lt(t," + Seconds(endUs) + ")";
  return QuoteValue(expr);
}

MCConvertParam IVideoJob::RangeParam(int64_t startUs, int64_t endUs) const {
  const bool whole = startUs <= 0 && ToTheEnd(endUs);
  // KeepOutside counts as whole here because everything is written, so the sound may be copied
  // even with a range set.
  MCConvertParam p = WatermarkExportParam(quality, whole || rangeMode == RangeMode::KeepOutside);
  p.video.filterGraph = BuildGraph(TimelineSwitch(startUs, endUs));
  AddFrameSteps(p.video);
  if (!whole && rangeMode == RangeMode::CutToRange)
    p.cutRanges.push_back({startUs, ToTheEnd(endUs) ? INT64_MAX : endUs});
  p.nameTaken = MCNameTaken::NextFree;  // the batch generated the name
  return p;
}

int IVideoJob::Run(const MCConvertParam& param, const std::string& output) {
  VideoProgressUtil progress(0, fileItem, progressSink);
  converter.SetProgressHandler(&progress);
  const int result = converter.Cut(inputPath, output, param, 0);
  // progress dies with this call, so the converter must not keep a pointer to it.
  converter.SetProgressHandler(nullptr);
  return result;
}

int IVideoJob::RunRange(int64_t startUs, int64_t endUs) {
  // Cleared first, or LastError and FinalOutputPath would answer with an earlier run's splice.
  spliceError = MCErrorInfo{};
  splicedOutput.clear();
  if (rangeMode == RangeMode::KeepOutside && !(startUs <= 0 && ToTheEnd(endUs))) {
    const int rc = RunSpliced(startUs, endUs);
    // 1 is no failure: the run below does the same work on the whole video.
    if (rc != 1) return rc;
  }
  return Run(RangeParam(startUs, endUs), outputPath);
}

int IVideoJob::RunSpliced(int64_t startUs, int64_t endUs) {
  MCGopWindow window;
  if (MCFindGopWindow(inputPath, std::max<int64_t>(startUs, 0), ToTheEnd(endUs) ? INT64_MAX : endUs, &window) != 0)
    return 1;
  // The middle: the GOPs around the range, alone and without sound, beside the output (same disk,
  // same container).
  const std::filesystem::path out(outputPath);
  const std::filesystem::path middlePath =
      out.parent_path() / QStringLiteral(".%1.kelvora-middle%2")
                              .arg(QUuid::createUuid().toString(QUuid::Id128), QString::fromStdString(out.extension().string()))
                              .toStdString();
  const std::string middle = middlePath.string();
  MCConvertParam p = WatermarkExportParam(quality, false);
  p.enableAudio = false;
  p.enableSubtitle = false;
  // The cut covers whole GOPs, the graph only the range: for 7 to 9 s in a window of 5 to 10 s,
  // five seconds are re-encoded but only two are changed.
  p.cutRanges.push_back({window.fromUs, window.toUs});
  // The graph sees the source's own times, also in a cut.
  p.video.filterGraph = BuildGraph(TimelineSwitch(startUs, endUs));
  AddFrameSteps(p.video);
  MCMiddleEncoderOptions(p);
  int rc = Run(p, middle);
  if (rc == 0) {
    MCErrorInfo error;
    rc = MCSpliceGops(inputPath, middle, outputPath, window, MCNameTaken::NextFree, &error, &splicedOutput);
    // Not possible becomes 1, so RunRange falls back to the full run. Any other splice error is
    // kept here because the splice does not go through the converter.
    if (rc == kSpliceNotPossible) rc = 1;
    else if (rc != 0) spliceError = error;
  }
  std::error_code ignored;
  // Reached after success and failure alike; a failed removal does not change the result.
  std::filesystem::remove(middlePath, ignored);
  return rc;
}

FilterGraphBuilder VideoAddWMJob::BuildGraph(const std::string& timelineSwitch) const {
  FilterGraphBuilder b;
  // The picture is one file: "%d" in the data folder's path is no sequence pattern.
  b.AddFilter({}, "movie", {{"filename", QuoteValue(overlayPicture)}, {"format_opts", "pattern_type=none"}},
              {"moviepictrue"});
  b.AddFilter({"moviepictrue"}, "scale",
              {{"width", std::to_string(videoWidth)}, {"height", std::to_string(videoHeight)}}, {"scalepicture"});
  FilterOptions overlay = {{"x", std::to_string(overlayX)}, {"y", std::to_string(overlayY)}};
  if (!timelineSwitch.empty()) overlay.push_back({"enable", timelineSwitch});
  b.AddFilter({"in", "scalepicture"}, "overlay", overlay, {"overlaypic"});
  std::string text;
  b.Finish({"in"}, "overlaypic", text);
  return b;
}

MCConvertParam VideoAddWMJob::MakeParam() const { return RangeParam(startUs, endUs); }

int VideoAddWMJob::BuildAndRun() { return RunRange(startUs, endUs); }

FilterGraphBuilder VideoDeleteWMJob::BuildGraph(const std::string& timelineSwitch) const {
  FilterGraphBuilder b;
  if (deblend) return b;
  std::string previous = "in", label;
  int i = 0;
  for (const DelogoRect& r : regions) {
    // Each filter reads the label before it: three rectangles give in, moviedelete, vddelete1,
    // vddelete2.
    label = i == 0 ? "moviedelete" : "vddelete" + std::to_string(i);
    FilterOptions delogo = {{"x", std::to_string(r.x)},
                            {"y", std::to_string(r.y)},
                            {"w", std::to_string(r.w)},
                            {"h", std::to_string(r.h)},
                            {"show", "0"}};
    if (!timelineSwitch.empty()) delogo.push_back({"enable", timelineSwitch});
    b.AddFilter({previous}, "delogo", delogo, {label});
    previous = label;
    ++i;
  }
  std::string text;
  if (!regions.empty()) b.Finish({"in"}, label, text);
  return b;
}

MCConvertParam VideoDeleteWMJob::MakeParam() const { return RangeParam(startUs, endUs); }

void VideoDeleteWMJob::AddFrameSteps(MCVideoParam& video) const { video.unblend = unblendPlan; }

int VideoDeleteWMJob::BuildAndRun() {
  // A plan already there is used again without a new estimate. On failure the error is stored by
  // hand, since the converter has not run yet.
  if (deblend && !unblendPlan) {
    MCErrorInfo error;
    const int rc = PlanUnblending(&error);
    if (rc < 0) {
      SetJobError(error);
      return rc;
    }
  }
  return RunRange(startUs, endUs);
}

int VideoDeleteWMJob::PlanUnblending(MCErrorInfo* error) {
  std::vector<DelogoRect> rects = regions;
  if (rects.empty()) {
    std::vector<VideoMark> marks;
    int rc = DetectVideoMarks(inputPath, &marks, error);
    if (rc < 0) return rc;
    for (const VideoMark& m : marks) {
      DelogoRect r = m.rect;
      if (m.partial) {
        r.fromUs = m.startUs;
        r.toUs = m.endUs;
      }
      rects.push_back(r);
      char text[96];
      std::snprintf(text, sizeof(text), "%d,%d,%d,%d", r.x, r.y, r.w, r.h);
      *note += (note->empty() ? "识别到的水印：" : " ") + std::string(text);
      if (m.partial) {
        std::snprintf(text, sizeof(text), "（%.2f-%.2f 秒）", m.startUs / 1e6, m.endUs / 1e6);
        *note += text;
      }
    }
    if (rects.empty()) {
      *error = MCErrorInfo{AVERROR(ENOENT), "DetectVideoMarks", "没有找到水印，未生成文件；请用 --rect 指定水印位置", ""};
      return error->code;
    }
  }
  // Outside a kept range the frames pass unchanged, so the logo is estimated within it.
  std::shared_ptr<MCUnblendPlan> plan;
  int filled = 0;
  const int rc = EstimateLogos(inputPath, rects, startUs, ToTheEnd(endUs) ? INT64_MAX : endUs, &plan, &filled, error);
  if (rc < 0) return rc;
  if (filled > 0)
    *note += (note->empty() ? "" : "；") + std::to_string(filled) + " 个区域无法还原，已改为插值填充";
  unblendPlan = std::move(plan);
  return 0;
}

// ---- Time fields ----

void NormaliseTimeSetting(VideoTimeSetting& setting, int64_t durationSec) {
  if (durationSec <= 0) return;
  const int Dh = static_cast<int>(durationSec / 3600), Dm = static_cast<int>(durationSec / 60 % 60),
            Ds = static_cast<int>(durationSec % 60);
  int &sh = setting.start.hour, &sm = setting.start.minute, &ss = setting.start.second;
  int &eh = setting.end.hour, &em = setting.end.minute, &es = setting.end.second;
  // An end past the video's last minute takes its seconds too: in a video of 1:02:05, 1:10:00
  // becomes 1:02:05, not 1:02:00.
  if (em > Dm && eh == Dh) {
    em = Dm;
    es = Ds;
  }
  if (es > Ds && em >= Dm && eh == Dh) es = Ds;
  // The start is pulled down field by field, minutes only once the hours agree: 2:10:00 against an
  // end of 1:30:00 becomes 1:10:00.
  if (sh >= eh) sh = eh;
  if (sm >= em && sh == eh) sm = em;
  if (ss >= es && sh == eh && sm == em) {
    if (ss > es) {
      ss = es - 1;
      if (ss < 0) {
        ss = 0;
        es = 1;
      }
    } else if (sh == 0 && sm == 0 && ss == 0 && eh == 0 && em == 0 && es == 0) {
      es = 1;
    } else {
      // Equal times: the start steps back a second, borrowing as needed, so 1:00:00 becomes
      // 0:59:59. The hour cannot drop below zero, since all-zero times were handled above.
      ss = es - 1;
      if (ss < 0) {
        ss = 59;
        --sm;
        if (sm < 0) {
          sm = 59;
          --sh;
        }
      }
    }
  }
}

int64_t ToMicroseconds(const shell::RangeTime& t) {
  // The cast makes the products 64-bit: one hour is 3600000000 microseconds, already too much for
  // a 32-bit int.
  return ((static_cast<int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000000LL;
}

void RangeMicroseconds(const VideoTimeSetting& setting, const shell::RangeTime& fileRangeEnd, int64_t* startUs,
                       int64_t* endUs) {
  // If the file's own end is zero as well, *endUs becomes 0, which the jobs read as "to the end".
  const shell::RangeTime& end =
      setting.end.hour == 0 && setting.end.minute == 0 && setting.end.second == 0 ? fileRangeEnd : setting.end;
  *startUs = ToMicroseconds(setting.start);
  *endUs = ToMicroseconds(end);
}

std::optional<DelogoRect> PreviewRectToVideo(int x, int y, int w, int h, int areaW, int areaH, int frameW,
                                             int frameH) {
  if (w == 0 || h == 0 || areaW <= 0 || areaH <= 0) return std::nullopt;
  const float sx = static_cast<float>(frameW * 1.0 / areaW);
  const float sy = static_cast<float>(frameH * 1.0 / areaH);
  DelogoRect r;
  // Position and size are each cut to whole pixels: from an area 640 wide to a frame 1920 wide, x
  // 10 and w 100 become 30 and 300.
  r.x = static_cast<int>(std::trunc(static_cast<float>(x) * sx));
  r.w = static_cast<int>(std::trunc(static_cast<float>(w) * sx));
  r.y = static_cast<int>(std::trunc(static_cast<float>(y) * sy));
  r.h = static_cast<int>(std::trunc(static_cast<float>(h) * sy));
  // delogo fills the rectangle from the pixels around it, so a column must remain on the left and
  // a row at the top.
  if (r.x == 0) r.x = 1;
  // One column stays free on the right: in a frame 1920 wide, x 1800 and w 300 give w 119, ending
  // at column 1918.
  if (r.x + r.w >= frameW) r.w = frameW - 1 - r.x;
  if (r.y == 0) r.y = 1;
  if (r.y + r.h >= frameH) r.h = frameH - 1 - r.y;
  // Wholly outside the frame: a negative size would send delogo reading beyond the picture.
  if (r.w <= 0 || r.h <= 0) return std::nullopt;
  return r;
}

}  // namespace video
