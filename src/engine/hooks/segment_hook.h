#pragma once
// Steers the machine for MCConverter::Segment: one output file per range, each cut by a CutHook of
// its own, the machine restarted between them.
#include <memory>
#include <string>
#include <vector>

#include "engine/hooks/cut_hook.h"

class SegMentHook : public MCHookBase {
 public:
  SegMentHook(MCConverter* converter, const MCConvertParam& param, std::string inputPath, std::string outputFolder,
              std::string extension, MCConverter::SegmentNameFunction name, std::vector<std::string>* outputs);
  MCHookDecision StatePrepare(MCStateContext& ctx) override;
  std::vector<std::string> FinishedFiles() const override { return *outputs; }

 private:
  // Names the next segment's file and restarts the machine on it; false when no name can be made.
  bool StartNext(MCStateContext& ctx);
  std::string FreeName(const std::string& name) const;
  // The name the finished segment took (the muxer may have numbered it).
  std::string FinishedPath(const MCStateContext& ctx) const;

  MCConvertParam param;
  std::string inputPath, outputFolder, extension;
  MCConverter::SegmentNameFunction nameFunction;
  std::vector<std::string>* outputs;  // finished files, in range order (owned by the converter)
  std::vector<MCTimeRange> ranges;
  size_t next = 0;
  std::unique_ptr<CutHook> cut;
  std::string currentPath;
  int64_t doneUs = 0, totalUs = 1;
};
