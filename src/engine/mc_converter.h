#pragma once
// Media conversion engine: turns one input media file into one output file.
//
// A job runs synchronously on the caller's thread through a small state machine (MCStateContext,
// mc_state_context.h) that moves one packet or frame at a time through the stages:
//
//   StateInit (0)   open input and output, create every component, write the header
//   StateDeMux (1)  stages/demuxer: read a packet, repair its timestamps
//   StateDeCode (2) stages/decoder: packet -> frame (or subtitle)
//   StateConvert(3) stages/video_convert, stages/audio_convert: filter graphs, constant frame rate,
//                   continuous audio timeline, frames of the encoder's size
//   StateEnCode (4) stages/encoder: frame -> packet
//   StateMux (5)    stages/muxer: write the packet
//   StateFlush (6)  drain decoders, converters and encoders, write the trailer; 7 ends the loop
//   StateError (8)  copy the first component error into the job's MCErrorInfo
//
// A hook (hooks/) runs before every state and steers the machine for one kind of job: CutHook keeps
// a list of time ranges, moves frames onto the output timeline, reports progress and carries the
// converter's stop flag to the machine. Errors are FFmpeg-style int codes (0 success, negative
// failure); each component keeps its last failure as an MCErrorInfo with a user-facing text.
// No exception leaves the engine; the engine starts no threads.
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/filter_graph_builder.h"
#include "engine/mc_error.h"

struct MCStateContext;
struct MCUnblendPlan;
class IStateMachineHook;

struct MCTimeRange {
  int64_t startUs = 0;
  int64_t endUs = INT64_MAX;  // INT64_MAX: to the end of the input
};

// Picture and sound adjustments of a job (the video block of MCConvertParam).
struct MCVideoParam {
  double speed = 1.0;
  double contrast = 1.0;
  double brightness = 0.0;
  double saturation = 1.0;
  double redBalance = 0.0;
  double greenBalance = 0.0;
  double blueBalance = 0.0;
  std::string musicFile;
  std::string subtitleFile;
  int64_t effectStartUs = 0;
  int64_t effectEndUs = INT64_MAX;
  double volume = 1.0;
  double musicVolume = 1.0;
  int rotate = 0;  // extra clockwise degrees on top of the input's display rotation
  bool forceVideoEncode = false;
  bool logoEnabled = false;
  std::string logoFile;
  int cropWidth = -1;
  int cropHeight = -1;
  int cropX = -1;  // cropping is on when not -1
  int cropY = -1;
  bool keepAspect = true;
  bool reverse = false;
  bool gifPal8 = true;
  std::string paletteFile;
  FilterGraphBuilder filterGraph;  // the caller's finished graph: one input, one output label
  // A static logo's blend undone in every decoded frame before the graph (stages/unblend_step.h).
  std::shared_ptr<const MCUnblendPlan> unblend;
};

struct MCTitlePageParam {
  int64_t titleTimeUs = 0;
  int64_t titleDurationUs = 0;
  bool titleKeepAspect = false;
  int titleRotate = 0;
  std::string titleSource;
};

// What a finished job does when its output name was taken while it ran.
enum class MCNameTaken {
  Fail,      // the job fails (the name was chosen by the user)
  NextFree,  // "-2", "-3" ... is added to the title (the name was generated)
};

// How a re-encoded picture's bit rate is chosen.
enum class MCVideoRate {
  Param,       // videoBitRate, quality and bitRateScale as set
  LikeSource,  // constant quality that looks like the source (x264/x265 crf 17, preset medium), its peaks
               // capped at a small factor of the source's own bit rate
};

// The job description; default-construct, change what is needed, pass by reference.
struct MCConvertParam {
  std::string format;  // output container short name; empty: guessed from the output name
  bool useHwEncoder = true;
  bool enableVideo = true;
  bool enableAudio = true;
  bool enableSubtitle = true;
  int allowStreamCopy = 1;
  int64_t videoBitRate = 0;  // bit/s; 0 or less keeps the input's
  int quality = 2;           // crf level: 1 -> 17, 2 -> 23, other positive -> 29, 0 or less: none
  MCVideoRate videoRate = MCVideoRate::Param;
  // Keeps what the source is made of where the output can carry it: an H.264/HEVC picture stays in
  // its codec at its bit depth and chroma, with its colour tags and HDR data; the sound stays in its
  // codec (copied when allowed) and is re-encoded at its own bit rate.
  bool keepSourceFormat = false;
  int width = -1;
  int height = -1;
  int audioCompressionLevel = -1;
  int audioQuality = 0;
  double audioBitRateKbps = -1.0;
  int sampleRate = -1;
  int channels = -1;
  float bitRateScale = 1.0f;
  double speed = 1.0;
  std::vector<MCTimeRange> cutRanges;
  std::map<std::u16string, std::u16string> metadata;
  MCVideoParam video;
  int progressInterval = 1;
  MCTitlePageParam titlePage;
  bool failOnCopyWriteError = true;
  bool normalizeTimestamps = true;
  int codecOverride[5] = {0, 0, 0, 0, 0};
  std::map<std::string, std::string> videoEncoderOptions;
  std::map<std::string, std::string> audioEncoderOptions;
  int frameRateOverride[2] = {0, 1};
  MCNameTaken nameTaken = MCNameTaken::Fail;
};

// Implemented by the caller; called on the job's thread. Return values are not used.
class IProgressHandler {
 public:
  virtual ~IProgressHandler() = default;
  virtual bool OnInputProgress(const std::u16string& name, int64_t done, int64_t total) = 0;
  virtual bool OnOutputProgress(const std::u16string& name, int64_t done, int64_t total) = 0;
};

// The engine object a caller owns. Runs one job at a time on the calling thread; Stop and Resume may
// be called from any thread.
class MCConverter {
 public:
  MCConverter();
  ~MCConverter();
  MCConverter(const MCConverter&) = delete;
  MCConverter& operator=(const MCConverter&) = delete;

  void SetProgressHandler(IProgressHandler* handler) { progressHandler = handler; }

  // Keeps param.cutRanges of the input (one whole range when empty) and writes them one after another
  // into outputPath. maxFrames > 0 stops each range after that many video frames. Returns 0 or a
  // negative FFmpeg code (details through GetLastError). A failed or stopped job leaves no file
  // it created behind.
  int Cut(const std::string& inputPath, const std::string& outputPath, const MCConvertParam& param,
          int maxFrames = 0);
  // Plain conversion; param.video.speed changes the playback speed (output frame rate unchanged),
  // param.video.reverse writes the input backwards. logPath (may be null) receives standard output
  // for the duration of the call.
  int Convert(const std::string& inputPath, const std::string& outputPath, const MCConvertParam& param,
              const char* logPath = nullptr);
  // Joins the inputs, in order, with a 0.1 s gap; the machine is built on inputs[firstIndex]. An empty
  // list returns 0 at once.
  int Merge(const std::vector<std::string>& inputs, const std::string& outputPath, const MCConvertParam& param,
            int firstIndex = 0, const char* logPath = nullptr);
  // Builds the file name of one segment; returns false when no name can be made.
  using SegmentNameFunction = bool (*)(std::string& out, const MCConverter& converter, const std::string& inputPath,
                                       const std::string& outputFolder, int64_t startUs, int64_t endUs,
                                       const std::string& extension);
  // One file per range of param.cutRanges in outputFolder; extension null means "mp4", nameFunction
  // null the default name (base name, range start and end in microseconds). Existing files are never
  // replaced: a taken name gets a number.
  int Segment(const std::string& inputPath, const std::string& outputFolder, const char* extension,
              const MCConvertParam& param, SegmentNameFunction nameFunction = nullptr);
  // Shows param.titlePage's picture for its duration before the input.
  int AddTitlePage(const std::string& inputPath, const std::string& outputPath, const MCConvertParam& param);
  // Converts with a silent 44.1 kHz stereo track when the input has no sound.
  int PadAudio(const std::string& inputPath, const std::string& outputPath, int progressInterval = 1);

  // The files a finished Segment wrote, in range order.
  const std::vector<std::string>& SegmentOutputs() const { return segmentOutputs; }
  // The name a finished job's output got (another than asked for under MCNameTaken::NextFree);
  // empty before a job finished.
  std::string FinalOutputPath() const;

  MCErrorInfo GetLastError() const;
  void Stop() { running.store(false); }
  void Resume() { running.store(true); }
  void Reset();
  bool IsRunning() const { return running.load(); }

  // Progress reporting used by the hooks: drops reports that would go backwards.
  void ReportInput(const std::u16string& name, int64_t done, int64_t total);
  void ReportOutput(const std::u16string& name, int64_t done, int64_t total);

  std::u16string displayName;

 private:
  std::atomic<bool> running{true};
  IProgressHandler* progressHandler = nullptr;
  int64_t lastOutDone = 0, lastOutTotal = 1;
  int64_t lastInDone = 0, lastInTotal = 1;
  MCConvertParam param;
  std::unique_ptr<MCStateContext> context;
  std::unique_ptr<IStateMachineHook> hook;
  std::vector<std::string> segmentOutputs;

  // The framing every operation shares: build (unless an earlier machine is still there), run,
  // clean up after a failure or stop, report 100 % after success.
  struct JobFraming {
    bool padAudio = false;
    bool printError = false;  // Convert, Merge and PadAudio write the failure to standard output
    std::string doneName;     // progress name of the final 100 %
    const char* logPath = nullptr;
  };
  int RunJob(const std::string& inputPath, const std::string& outputPath, const MCConvertParam& param,
             const std::function<std::unique_ptr<IStateMachineHook>()>& makeHook, const JobFraming& framing);
};

// The default segment name: the output folder, the input's base name, the range start and end in
// microseconds, then "." and the extension (at most 511 characters).
bool DefaultSegmentName(std::string& out, const MCConverter& converter, const std::string& inputPath,
                        const std::string& outputFolder, int64_t startUs, int64_t endUs, const std::string& extension);

// UTF-8 <-> UTF-16 helpers shared by the engine (invalid input bytes become U+FFFD).
std::u16string Utf8ToUtf16(const std::string& s);
std::string Utf16ToUtf8(const std::u16string& s);
