/*
 * Stateless calculations on plain numbers, apart from the running audio difference, which the
 * caller keeps in an AudioSyncState and passes back in for each frame. Reset must run before the
 * first WantedSamples, because it sets the averaging coefficient. Bad or unknown input mostly
 * yields a neutral result, such as an unchanged delay or an empty rectangle.
 */
#include "player/player_rules.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

namespace player {

// A 0.04 s picture that is 0.05 s late gets delay 0 and one 0.06 s early gets 0.08. A 0.2 s
// picture 0.15 s early gets 0.35, since doubling a long delay would overshoot. Differences of
// maxFrameDuration or more, and NaN, leave the delay alone.
double TargetDelay(double delay, double diff, double maxFrameDuration) {
  double syncThreshold = std::max(kSyncThresholdMinS, std::min(kSyncThresholdMaxS, delay));
  if (!std::isnan(diff) && std::fabs(diff) < maxFrameDuration) {
    if (diff <= -syncThreshold)
      delay = std::max(0.0, delay + diff);
    else if (diff >= syncThreshold && delay > kSyncFramedupThresholdS)
      delay = delay + diff;
    else if (diff >= syncThreshold)
      delay = 2 * delay;
  }
  return delay;
}

int AudioBufferSamples(int sampleRate) {
  if (sampleRate <= 0) return kAudioMinBufferSamples;
  // For 44100 Hz: 44100 / 30 = 1470, its log2 rounds down to 10, and 2 << 10 gives 2048 samples.
  return std::max(kAudioMinBufferSamples, 2 << av_log2(sampleRate / kAudioMaxCallbacksPerSec));
}

int NextChannelCount(int channels) {
  // Indexed by the refused count: 8 falls to 6, then 4, 2, 1 and 0. Counts 3 and 5 go to 6 first
  // and then down the same way.
  static const int kNext[] = {0, 0, 1, 6, 2, 6, 4, 6};
  if (channels < 0) return 0;
  return kNext[std::min(7, channels)];
}

int VolumeFromPercent(int percent) {
  if (percent <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(kMaxVolume, av_rescale(percent, kMaxVolume, 100)));
}

void AudioSyncState::Reset() {
  diffCum = 0;
  diffAvgCount = 0;
  // About 0.794, so a difference keeps 1% of its weight after 20 further frames.
  diffAvgCoef = std::exp(std::log(0.01) / kAudioDiffAvgNb);
}

int WantedSamples(AudioSyncState& s, int nbSamples, int sampleRate, double diff, double diffThreshold) {
  int wanted = nbSamples;
  if (std::isnan(diff) || std::fabs(diff) >= kNoSyncThresholdS) {
    s.diffAvgCount = 0;
    s.diffCum = 0;
    return wanted;
  }
  s.diffCum = diff + s.diffAvgCoef * s.diffCum;
  // The first 20 differences are only collected; correcting earlier would act on an average not
  // yet settled.
  if (s.diffAvgCount < kAudioDiffAvgNb) {
    s.diffAvgCount++;
    return wanted;
  }
  // The weights add up to nearly 1 / (1 - coef), so this factor turns the sum into an average.
  double avgDiff = s.diffCum * (1.0 - s.diffAvgCoef);
  if (std::fabs(avgDiff) >= diffThreshold) {
    // The average decides whether to correct, the latest difference by how much. 1024 samples at
    // 48000 Hz with diff 0.05 ask for 3424 and are held to 1126.
    wanted = nbSamples + static_cast<int>(diff * sampleRate);
    int minN = nbSamples * (100 - kSampleCorrectionPercentMax) / 100;
    int maxN = nbSamples * (100 + kSampleCorrectionPercentMax) / 100;
    wanted = std::clamp(wanted, minN, maxN);
  }
  return wanted;
}

YuvMatrix MatrixForFrame(AVPixelFormat format, AVColorRange range, AVColorSpace space) {
  if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUYV422 && format != AV_PIX_FMT_UYVY422)
    return YuvMatrix::Automatic;
  // Range is tested before colour space, so a full-range BT.709 frame gives Jpeg.
  if (range == AVCOL_RANGE_JPEG) return YuvMatrix::Jpeg;
  if (space == AVCOL_SPC_BT709) return YuvMatrix::Bt709;
  if (space == AVCOL_SPC_BT470BG || space == AVCOL_SPC_SMPTE170M || space == AVCOL_SPC_SMPTE240M)
    return YuvMatrix::Bt601;
  return YuvMatrix::Automatic;
}

void SwsColorspaceFor(YuvMatrix m, int height, int* swsSpace, int* fullRange) {
  *fullRange = 0;
  switch (m) {
    case YuvMatrix::Jpeg:
      *swsSpace = SWS_CS_ITU601;
      *fullRange = 1;
      break;
    case YuvMatrix::Bt709:
      *swsSpace = SWS_CS_ITU709;
      break;
    case YuvMatrix::Bt601:
      *swsSpace = SWS_CS_ITU601;
      break;
    case YuvMatrix::Automatic:
      *swsSpace = height <= 576 ? SWS_CS_ITU601 : SWS_CS_ITU709;
      break;
  }
}

DisplayRect FitPicture(int areaX, int areaY, int areaW, int areaH, int picW, int picH, AVRational sar) {
  DisplayRect r;
  if (areaW <= 0 || areaH <= 0 || picW <= 0 || picH <= 0) return r;
  AVRational aspect = sar;
  // A zero, negative or undefined sample aspect counts as square pixels.
  if (av_cmp_q(aspect, av_make_q(0, 1)) <= 0) aspect = av_make_q(1, 1);
  aspect = av_mul_q(aspect, av_make_q(picW, picH));
  int64_t h = areaH;
  // Full height is tried first. For 1920x1080 in an 800x600 area the width would be 1066, too
  // wide, so it becomes 800x450 at y offset 75.
  int64_t w = av_rescale(h, aspect.num, aspect.den) & ~1;
  if (w > areaW) {
    w = areaW;
    h = av_rescale(w, aspect.den, aspect.num) & ~1;
  }
  r.x = areaX + static_cast<int>((areaW - w) / 2);
  r.y = areaY + static_cast<int>((areaH - h) / 2);
  r.w = std::max(static_cast<int>(w), 1);
  r.h = std::max(static_cast<int>(h), 1);
  return r;
}

}  // namespace player
