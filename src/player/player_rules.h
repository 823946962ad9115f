#pragma once
// The player's pure rules: frame timing, audio device sizes and fallbacks, volume, colour matrix and
// picture placement. Kept apart from the threads so each can be checked on its own.
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace player {

constexpr double kSyncThresholdMinS = 0.04;
constexpr double kSyncThresholdMaxS = 0.1;
constexpr double kSyncFramedupThresholdS = 0.1;
constexpr double kNoSyncThresholdS = 10.0;
constexpr double kRefreshRateS = 0.01;
constexpr int kMaxQueueBytes = 15 * 1024 * 1024;
constexpr int kMinFrames = 3;  // packets a stream needs queued, alongside a second of duration
constexpr int kVideoPictureQueueSize = 3;
constexpr int kSubPictureQueueSize = 16;
constexpr int kSampleQueueSize = 9;
constexpr int kAudioMinBufferSamples = 512;
constexpr int kAudioMaxCallbacksPerSec = 30;
constexpr int kAudioDiffAvgNb = 20;
constexpr int kSampleCorrectionPercentMax = 10;
constexpr int kMaxVolume = 128;

enum class SyncType { AudioMaster, VideoMaster, ExternalClock };

// Delay before the next picture: its own duration, corrected so that video follows the master clock.
// diffS is video clock - master clock (NaN when unknown).
double TargetDelay(double delayS, double diffS, double maxFrameDurationS);

// Samples per audio device buffer: max(512, 2 x 2^floor(log2(rate / 30))).
int AudioBufferSamples(int sampleRate);

// Next channel count to try after the device refused channels (0: try the next lower rate).
int NextChannelCount(int channels);

// 0..128 from a percentage (rounded as av_rescale); percent <= 0 means mute.
int VolumeFromPercent(int percent);

// Samples the audio frame should have so that audio follows the master clock.
struct AudioSyncState {
  double diffCum = 0;
  double diffAvgCoef = 0;  // set by Reset
  int diffAvgCount = 0;
  void Reset();
};
int WantedSamples(AudioSyncState& state, int nbSamples, int sampleRate, double diffS, double diffThresholdS);

// How a YUV picture becomes RGB, as chosen per frame.
enum class YuvMatrix { Automatic, Jpeg, Bt601, Bt709 };
YuvMatrix MatrixForFrame(AVPixelFormat format, AVColorRange range, AVColorSpace space);
// The swscale colour space (SWS_CS_*) and full-range flag for a frame; automatic follows the
// picture height (BT.601 for standard definition).
void SwsColorspaceFor(YuvMatrix matrix, int height, int* swsSpace, int* fullRange);

// Where a picture of width x height with sample aspect sar goes inside an area: centred, aspect kept,
// even width and height of at least 1.
struct DisplayRect {
  int x = 0, y = 0, w = 0, h = 0;
};
DisplayRect FitPicture(int areaX, int areaY, int areaW, int areaH, int picW, int picH, AVRational sar);

}  // namespace player
