#pragma once
// The machine that runs one job: the context shared by every state, the state objects and the hook
// interface. See mc_converter.h for the overview of the states.
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// The stream slots of a job, indexed by FFmpeg media type. At most one input stream per type takes
// part; data and attachment slots stay empty but keep the indexes equal to AVMediaType.
enum MCMediaSlot : int {
  kSlotVideo = 0,
  kSlotAudio = 1,
  kSlotData = 2,
  kSlotSubtitle = 3,
  kSlotAttachment = 4,
};
constexpr int kTypeCount = 5;
// Video and audio are the slots with decoders to drain and encoders to flush at the end.
constexpr int kDrainedSlots = 2;

// Everything one stream of the job owns, from the input stream to the output stream.
struct MCStreamSlot {
  AVStream* in = nullptr;   // chosen input stream, or null
  AVStream* out = nullptr;  // output stream; the slot takes part in the job only when set
  std::unique_ptr<MCDeCoderBase> decoder;  // absent for copied streams
  std::unique_ptr<MCEnCoderBase> encoder;  // encoder, hardware encoder or stream-copy encoder
  BsfPtr bsf;                              // Annex B conversion of copied H.264/HEVC
  bool bsfActive = false;                  // set on the first packet that needs bsf
  bool streamCopy = false;                 // packets go straight from demuxer to muxer

  // Decoded and re-encoded: the slot has frames the hooks can see.
  bool Transcoded() const { return out && decoder && encoder && !streamCopy; }
};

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

// What a hook wants the machine to do before the next state runs.
struct MCHookDecision {
  enum Action {
    kGoOn,      // run curState as planned
    kSkipFrame, // drop the frame (or subtitle) in flight, then go to the given states
    kGoTo,      // set prevState and curState as given
    kStop,      // end the machine after this step: stop request or a failure already recorded
  };
  Action action = kGoOn;
  int prevState = kStateConvert;
  int curState = kStateDeCode;

  static MCHookDecision GoOn() { return {}; }
  // The default target decodes on: the decoder gives the next frame of the same stream.
  static MCHookDecision SkipFrame(int prev = kStateConvert, int cur = kStateDeCode) { return {kSkipFrame, prev, cur}; }
  static MCHookDecision GoTo(int prev, int cur) { return {kGoTo, prev, cur}; }
  static MCHookDecision Stop() { return {kStop, kStateError, kStateEnd}; }
};

// Runs before every state; sees prevState and curState and returns its decision, which the machine
// carries out. Only the machine changes the states.
class IStateMachineHook {
 public:
  virtual ~IStateMachineHook() = default;
  virtual MCHookDecision StatePrepare(MCStateContext& ctx) = 0;
  // Complete files the job wrote besides the context's current output (segments), so that a failed
  // or stopped job can remove them.
  virtual std::vector<std::string> FinishedFiles() const { return {}; }
};

struct MCStateContext {
  // Builds the machine for one job; nothing is opened until StateInit runs.
  // padAudio: the start-up state adds a silent audio track to an input without sound.
  MCStateContext(const MCConvertParam& param, const std::string& inputPath, const std::string& outputPath,
                 bool padAudio = false);
  ~MCStateContext();
  MCStateContext(const MCStateContext&) = delete;
  MCStateContext& operator=(const MCStateContext&) = delete;

  // Runs states until 7 or until running is cleared; returns error.code.
  int Run();
  // Stop request from a hook: aborts pending decoder sends and ends the loop after this step.
  void StopMachine();
  void ContinueMachine();

  // Releases every component and starts over at StateInit with another output (segments).
  void Restart(const MCConvertParam& param, const std::string& outputPath);
  // Releases the demuxer, the decoders and the chosen input streams (a hook opens another input).
  void ReleaseInput();

  // Carries out a hook's decision (the only place besides the states that moves the machine).
  void Apply(const MCHookDecision& d);
  // The slot whose input stream has this index, or -1.
  int SlotOfStream(int streamIndex) const;

  std::unique_ptr<MCDeMuxerBase> demuxer;
  std::unique_ptr<MCMuxerBase> muxer;
  MCStreamSlot slots[kTypeCount];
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
  bool padAudio = false;

 private:
  void CreateStates();
  void ReleaseComponents();
};

// Frees the subtitle in flight and clears it.
void ClearSubtitle(AVSubtitle& s);
