#pragma once
// The machine that runs one job: the context shared by every state, the state objects and the hook
// interface. See mc_converter.h for the overview of the states.
#include <map>
#include <memory>
#include <string>

#include "engine/ff_ptr.h"
#include "engine/mc_converter.h"
#include "engine/stages/audio_convert.h"
#include "engine/stages/decoder.h"
#include "engine/stages/demuxer.h"
#include "engine/stages/encoder.h"
#include "engine/stages/muxer.h"
#include "engine/stages/video_convert.h"

enum MCStateId {
  kStateInit = 0,
  kStateDeMux = 1,
  kStateDeCode = 2,
  kStateConvert = 3,
  kStateEnCode = 4,
  kStateMux = 5,
  kStateFlush = 6,
  kStateEnd = 7,
  kStateError = 8,
};

// Media-type slots: 0 video, 1 audio, 2 data, 3 subtitle, 4 attachment.
constexpr int kTypeCount = 5;

struct MCStateContext;

class StateBase {
 public:
  virtual ~StateBase() = default;
  virtual int StateHandle(MCStateContext& ctx) = 0;
  int NextState() const { return next; }
  virtual int StateId() const = 0;

 protected:
  int next = kStateEnd;
};

// Runs before every state; may redirect the machine, drop the frame in flight and stop it.
class IStateMachineHook {
 public:
  virtual ~IStateMachineHook() = default;
  virtual int StatePrepare(MCStateContext& ctx) = 0;
};

struct MCStateContext {
  // Builds the machine for one job; nothing is opened until StateInit runs.
  MCStateContext(const MCConvertParam& param, const std::string& inputPath, const std::string& outputPath);
  ~MCStateContext();
  MCStateContext(const MCStateContext&) = delete;
  MCStateContext& operator=(const MCStateContext&) = delete;

  // Runs states until 7 or until running is cleared; returns error.code.
  int Run();
  // Stop request from a hook: aborts pending decoder sends and ends the loop after this step.
  void StopMachine();
  void ContinueMachine();

  std::unique_ptr<MCDeMuxerBase> demuxer;
  std::unique_ptr<MCMuxerBase> muxer;
  AVStream* inStream[kTypeCount] = {};
  AVStream* outStream[kTypeCount] = {};
  std::unique_ptr<MCEnCoderBase> encoder[kTypeCount];
  std::unique_ptr<MCDeCoderBase> decoder[kTypeCount];
  BsfPtr bsf[kTypeCount];
  bool bsfActive[kTypeCount] = {};
  bool streamCopy[kTypeCount] = {};
  std::unique_ptr<MCIImageConvert> videoConverter;
  std::unique_ptr<MCIAudioConvert> audioConverter;
  MCConvertParam param;
  MCVideoSettings videoSettings;  // working copy of param.video plus what StateInit learnt
  int curIndex = -1;
  int prevState = kStateError;
  int curState = kStateInit;
  PacketPtr packet;
  FramePtr frame;
  AVSubtitle subtitle{};
  std::string inputPath;
  std::string outputPath;
  MCErrorInfo error;
  int64_t startTimeUs = 0;
  bool videoGraphEnded = false;  // the end of the job: the video graph is being emptied
  int64_t lastDemuxDtsUs = 0;
  bool running = true;
  IStateMachineHook* hook = nullptr;
  std::map<int, std::unique_ptr<StateBase>> states;
};

// Frees the subtitle in flight and clears it.
void ClearSubtitle(AVSubtitle& s);
