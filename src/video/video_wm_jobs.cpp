#include "video/video_wm_jobs.h"

#include <cmath>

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

FilterGraphBuilder VideoAddWMJob::BuildGraph() const {
  FilterGraphBuilder b;
  // The picture is one file: "%d" in the data folder's path is no sequence pattern.
  b.AddFilter({}, "movie", {{"filename", QuoteValue(overlayPicture)}, {"format_opts", "pattern_type=none"}},
              {"moviepictrue"});
  b.AddFilter({"moviepictrue"}, "scale",
              {{"width", std::to_string(videoWidth)}, {"height", std::to_string(videoHeight)}}, {"scalepicture"});
  b.AddFilter({"in", "scalepicture"}, "overlay", {{"x", std::to_string(overlayX)}, {"y", std::to_string(overlayY)}},
              {"overlaypic"});
  std::string text;
  b.Finish({"in"}, "overlaypic", text);
  return b;
}

MCConvertParam VideoAddWMJob::MakeParam() const {
  MCConvertParam p = ExportParam(true);
  p.video.filterGraph = BuildGraph();
  if (endUs != 0) p.cutRanges.push_back({startUs, endUs});
  p.nameTaken = MCNameTaken::NextFree;  // the batch generated the name
  return p;
}

int VideoAddWMJob::BuildAndRun() {
  const MCConvertParam param = MakeParam();
  VideoProgressUtil progress(0, fileItem, progressSink);
  converter.SetProgressHandler(&progress);
  const int result = converter.Cut(inputPath, outputPath, param, 0);
  converter.SetProgressHandler(nullptr);
  converter.Stop();
  return result;
}

FilterGraphBuilder VideoDeleteWMJob::BuildGraph() const {
  FilterGraphBuilder b;
  std::string previous = "in", label;
  int i = 0;
  for (const DelogoRect& r : regions) {
    label = i == 0 ? "moviedelete" : "vddelete" + std::to_string(i);
    b.AddFilter({previous}, "delogo",
                {{"x", std::to_string(r.x)},
                 {"y", std::to_string(r.y)},
                 {"w", std::to_string(r.w)},
                 {"h", std::to_string(r.h)},
                 {"show", "0"}},
                {label});
    previous = label;
    ++i;
  }
  std::string text;
  if (!regions.empty()) b.Finish({"in"}, label, text);
  return b;
}

MCConvertParam VideoDeleteWMJob::MakeParam() const {
  MCConvertParam p = ExportParam(false);
  p.video.filterGraph = BuildGraph();
  p.cutRanges.push_back({startUs, endUs});
  p.nameTaken = MCNameTaken::NextFree;  // the batch generated the name
  return p;
}

int VideoDeleteWMJob::BuildAndRun() {
  const MCConvertParam param = MakeParam();
  VideoProgressUtil progress(0, fileItem, progressSink);
  converter.SetProgressHandler(&progress);
  const int result = converter.Cut(inputPath, outputPath, param, 0);
  converter.SetProgressHandler(nullptr);
  (void)converter.GetLastError();
  return result;
}

// ---- Time fields ----

void NormaliseTimeSetting(VideoTimeSetting& setting, int64_t durationSec) {
  if (durationSec <= 0) return;
  const int Dh = static_cast<int>(durationSec / 3600), Dm = static_cast<int>(durationSec / 60 % 60),
            Ds = static_cast<int>(durationSec % 60);
  int &sh = setting.start.hour, &sm = setting.start.minute, &ss = setting.start.second;
  int &eh = setting.end.hour, &em = setting.end.minute, &es = setting.end.second;
  if (em > Dm && eh == Dh) {
    em = Dm;
    es = Ds;
  }
  if (es > Ds && em >= Dm && eh == Dh) es = Ds;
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
  return ((static_cast<int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000000LL;
}

void RangeMicroseconds(const VideoTimeSetting& setting, const shell::RangeTime& fileRangeEnd, int64_t* startUs,
                       int64_t* endUs) {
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
  r.x = static_cast<int>(std::trunc(static_cast<float>(x) * sx));
  r.w = static_cast<int>(std::trunc(static_cast<float>(w) * sx));
  r.y = static_cast<int>(std::trunc(static_cast<float>(y) * sy));
  r.h = static_cast<int>(std::trunc(static_cast<float>(h) * sy));
  if (r.x == 0) r.x = 1;
  if (r.x + r.w >= frameW) r.w = frameW - 1 - r.x;
  if (r.y == 0) r.y = 1;
  if (r.y + r.h >= frameH) r.h = frameH - 1 - r.y;
  // Wholly outside the frame: a negative size would send delogo reading beyond the picture.
  if (r.w <= 0 || r.h <= 0) return std::nullopt;
  return r;
}

}  // namespace video
