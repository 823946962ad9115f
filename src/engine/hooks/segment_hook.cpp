/*
 * Cuts one input into several files by running the machine once per time range. StatePrepare
 * watches for the first start and for each clean end; StartNext then names the next file, restarts
 * the context on it and replaces the CutHook, to which every step is passed on. The index next
 * counts the segments already started, so it tells whether another range follows. Finished paths
 * go to outputs, and doneUs carries the length of earlier segments into the progress report.
 */
#include "engine/hooks/segment_hook.h"

#include <filesystem>

SegMentHook::SegMentHook(MCConverter* c, const MCConvertParam& p, std::string in, std::string folder, std::string ext,
                         MCConverter::SegmentNameFunction name, std::vector<std::string>* out)
    : MCHookBase(c),
      param(p),
      inputPath(std::move(in)),
      outputFolder(std::move(folder)),
      extension(std::move(ext)),
      nameFunction(name),
      outputs(out),
      ranges(p.cutRanges) {
  if (ranges.empty()) ranges.push_back(MCTimeRange{0, INT64_MAX});
}

std::string SegMentHook::FreeName(const std::string& name) const {
  // An existing file is never replaced: identical ranges or a second run get a number.
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as a taken name.
  if (!std::filesystem::exists(std::filesystem::symlink_status(name, ec))) return name;
  std::filesystem::path p(name);
  std::string stem = (p.parent_path() / p.stem()).string();
  std::string ext = p.extension().string();
  // If clip.mp4 exists, clip-2.mp4 is tried next, then clip-3.mp4, up to 9999; after that the
  // empty result makes StartNext fail.
  for (int i = 2; i < 10000; ++i) {
    std::string candidate = stem + "-" + std::to_string(i) + ext;
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  }
  return std::string();
}

std::string SegMentHook::FinishedPath(const MCStateContext& ctx) const {
  return ctx.muxer && !ctx.muxer->path.empty() ? ctx.muxer->path : currentPath;
}

bool SegMentHook::StartNext(MCStateContext& ctx) {
  if (next == 0) {
    int64_t durationUs = FileDurationUs(inputPath);
    totalUs = 0;
    for (auto& r : ranges) {
      // An open end becomes the file's duration; if that is unknown the range stays open and adds
      // nothing to totalUs.
      if (r.endUs == INT64_MAX && durationUs != AV_NOPTS_VALUE) r.endUs = durationUs;
      if (r.endUs > r.startUs && r.endUs != INT64_MAX) totalUs += r.endUs - r.startUs;
    }
    if (totalUs <= 0) totalUs = 1;
    displayName = Utf8ToUtf16(inputPath);
  } else if (cut) {
    // The finished segment's length must be added before its CutHook is replaced below.
    doneUs += cut->TotalUs();
  }
  const MCTimeRange& r = ranges[next];
  std::string name;
  if (!nameFunction || !nameFunction(name, *converter, inputPath, outputFolder, r.startUs, r.endUs, extension))
    return false;
  name = FreeName(name);
  if (name.empty()) return false;
  currentPath = name;
  MCConvertParam p = param;
  p.cutRanges = {r};
  // The name is generated: one taken meanwhile by another job gets the next number.
  p.nameTaken = MCNameTaken::NextFree;
  ctx.Restart(p, name);
  // The inner hook cuts; progress and the stop check stay here.
  cut = std::make_unique<CutHook>(nullptr, p.cutRanges, 0);
  ++next;
  return true;
}

MCHookDecision SegMentHook::StatePrepare(MCStateContext& ctx) {
  bool first = ctx.prevState == kStateError && ctx.curState == kStateInit && next == 0;
  bool segmentDone = ctx.curState == kStateEnd && ctx.error.text.empty() && ctx.running && next < ranges.size();
  // The path is stored before StartNext, which overwrites currentPath and restarts the context.
  if (segmentDone) outputs->push_back(FinishedPath(ctx));
  if (first || segmentDone) {
    if (!StartNext(ctx)) {
      SetError(ctx.error, AVERROR(ENAMETOOLONG), "SegMentHook::StatePrepare");
      return MCHookDecision::GoTo(kStateError, kStateEnd);
    }
  } else if (ctx.curState == kStateEnd && ctx.error.text.empty() && ctx.running && next == ranges.size() &&
             (outputs->empty() || outputs->back() != FinishedPath(ctx))) {
    // The last segment has no successor to start. Comparing with the last stored path keeps a
    // repeated end step from listing it twice.
    outputs->push_back(FinishedPath(ctx));
  }
  MCHookDecision d = cut ? cut->StatePrepare(ctx) : MCHookDecision::GoOn();
  if (cut && ctx.prevState == kStateConvert && ctx.curState == kStateEnCode && Throttle(ctx))
    ReportOutput(doneUs + cut->PositionUs(), totalUs);
  return Checked(d);
}
