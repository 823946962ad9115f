#pragma once
// The preview player for one opened file: a read thread feeding one packet queue per stream, one
// decoder thread per stream feeding small frame queues, the audio device pulling samples, and a
// refresh pass (run by its owner's thread) that shows pictures against the master clock.
// Every public operation may be called from the owner's thread while the player's threads run.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/ff_ptr.h"
#include "engine/stages/decoder.h"
#include "engine/stages/demuxer.h"
#include "engine/stages/unblend_step.h"
#include "player/ass_render.h"
#include "player/audio_device.h"
#include "player/frame_queue.h"
#include "player/packet_queue.h"
#include "player/picture_converter.h"
#include "player/player_clock.h"
#include "player/player_events.h"
#include "player/player_filters.h"
#include "player/player_rules.h"
#include "player/preview_filter.h"
#include "player/video_output.h"

namespace player {

enum SeekState : int { kSeekIdle = 0, kSeekRequested = 1, kSeekPacketReached = 2, kSeekPictureReached = 3 };

class VideoContorl : public IVideoFilterInit, public IAudioFilterInit {
 public:
  VideoContorl(PlayerEventFn events, IVideoOutput* output);
  ~VideoContorl() override;
  VideoContorl(const VideoContorl&) = delete;
  VideoContorl& operator=(const VideoContorl&) = delete;

  // Starts reading path (UTF-8). Fails at once (<0) for a path that is not a regular file;
  // everything else is reported through the events.
  int Open(const std::string& path);
  // Silences the player and tells every thread to end, without waiting for them. Any thread.
  void BeginClose();
  // Stops every thread and frees the file. Safe to call twice.
  void Close();

  // Microseconds; INT64_MIN until the streams are known. For a file whose data ends well before
  // the duration it states, the point where playback stopped, once it got there (seeks may still
  // go up to the stated duration).
  int64_t Duration() const;
  // Microseconds from the start of the file; at the end of the file it pauses and gives the duration.
  int64_t Position();
  void TogglePause();
  bool IsPaused() const;
  void Step();
  int SeekTo(int64_t positionUs);  // -1 while another seek is pending
  int SeekBy(int64_t offsetUs);
  void SetVolume(int percent);
  int Volume() const { return volume_.load(); }
  bool Muted() const { return muted_.load(); }
  // The picture as shown (turned upright); 0 x 0 without video or before the streams are known.
  void VideoSize(int* width, int* height) const;
  bool HasAudio() const { return audioStream_.load() >= 0; }
  bool HasVideo() const { return videoStream_.load() >= 0; }
  int SeekStateNow() const { return seekState_.load(); }

  // One refresh pass; shortens remainingS to the time until the next picture is due.
  void Refresh(double* remainingS);
  bool WantsRefresh() const { return !paused_.load() || forceRefresh_.load(); }
  void ForceRefresh();
  // Any thread. Every picture shown from now on passes chain as well (empty: none), and the
  // picture on screen is drawn again through it, also while paused. The decoded pictures are
  // left as they are, so clearing the chain shows them unchanged.
  void SetPreviewFilter(const FilterGraphBuilder& chain);
  // Any thread. Pictures decoded from now on have plan's blend undone before they are turned
  // upright and shown (null: none), as the export does; pictures already decoded stay as they
  // are, so the caller seeks to show the change at once.
  void SetPreviewUnblend(std::shared_ptr<const MCUnblendPlan> plan);
  // Sleeps up to maxS while there is nothing to show (paused), so a paused player costs nothing;
  // returns early when playback resumes, a refresh is forced or Wake is called.
  void WaitForRefresh(double maxS);
  void Wake();

  struct Stats {
    int64_t shown = 0;
    int64_t droppedEarly = 0;  // dropped before filtering
    int64_t droppedLate = 0;   // dropped at display time
    int64_t droppedAfterFirstSecond = 0;  // either kind, once a second has been shown
  };
  Stats GetStats() const;
  // Called on the refresh thread for each picture shown, with its time and the audio clock (NaN
  // without sound). Set before Open.
  std::function<void(double ptsS, double audioClockS)> pictureShown;

  int InitVideoSourceSink(VideoFilterPlus& graph, const AVFrame* frame) override;
  int InitAudioSourceSink(AudioFilter& graph, const AVFrame* frame) override;

 private:
  struct Decoder {
    MCDeCoderBase codec;
    PacketQueue* queue = nullptr;
    PacketPtr packet{av_packet_alloc()};
    bool packetPending = false;
    int packetSerial = -1;
    std::atomic<int> finished{0};
    std::thread thread;
  };

  void ReadThread();
  int OpenInput(int* error);
  int OpenStream(int index);
  void ReadLoop();
  void HandleSeekRequest();
  // Decoder thread: the packet lies wholly before the target of a seek being decoded up to.
  bool CatchingUpTo(const AVPacket* packet) const;
  void FinishSeek();
  bool SeekCanFinishAtEnd();
  void RoutePacket(AVPacket* packet);
  bool QueuesFull();
  void QueueAttachedPicture();
  void Post(int event, const std::string& text);
  void PostError(int code);

  int Decode(Decoder& d, AVFrame* frame, AVSubtitle* sub);
  int GetVideoFrame(AVFrame* frame);
  // Video thread: the key frame a long seek starts from, made upright for the refresh thread to show
  // while the exact picture is still being decoded.
  void OfferInterimPicture(const AVFrame* frame);
  void VideoThread();
  void AudioThread();
  void SubtitleThread();
  int QueuePicture(AVFrame* src, double pts, double duration, int64_t pos, int serial);

  static void AudioCallback(void* opaque, Uint8* stream, int len);
  void FillAudio(Uint8* stream, int len);
  int DecodeAudioFrame();

  SyncType MasterSyncType() const;
  double MasterClock() const;
  void TogglePauseLocked();
  void StepLocked();
  double VpDuration(const QueuedFrame* vp, const QueuedFrame* next) const;
  void CheckExternalClockSpeed();
  void VideoDisplay();
  // Refresh thread: shows the interim picture of the seek in progress, if one waits.
  bool DisplayInterim();
  void DisplayFrame(const AVFrame* frame, AVRational sar, double ptsS, bool withSubtitles);
  bool RealVideo() const;
  bool AtEnd();
  // The larger of the sound and picture clocks from the start of the file, without side effects.
  int64_t ClockPositionUs() const;
  // At the end: the packets read stop well short of the stated duration.
  bool EndsEarly() const;

  PlayerEventFn events_;
  IVideoOutput* output_;
  std::string path_;

  MCDeMuxerBase demuxer_;
  AVFormatContext* ic_ = nullptr;  // owned by demuxer_
  std::atomic<bool> streamsReady_{false};
  int64_t startTimeUs_ = 0;
  int64_t durationUs_ = INT64_MIN;  // as the file states it
  std::atomic<int64_t> packetEndUs_{INT64_MIN};  // the latest end of a packet read (read thread)
  std::atomic<int64_t> earlyEndUs_{INT64_MIN};   // where a cut-off file was seen to end (owner)
  std::atomic<bool> endsEarlyTold_{false};
  int videoWidth_ = 0, videoHeight_ = 0;
  double rotationDeg_ = 0;
  bool realtime_ = false;
  double maxFrameDurationS_ = 3600.0;

  std::atomic<int> audioStream_{-1}, videoStream_{-1}, subtitleStream_{-1};
  PacketQueue audioq_, videoq_, subtitleq_;
  FrameQueue pictq_{&videoq_, kVideoPictureQueueSize, true};
  FrameQueue subpq_{&subtitleq_, kSubPictureQueueSize, false};
  FrameQueue sampq_{&audioq_, kSampleQueueSize, true};
  Decoder vdec_, adec_, sdec_;
  PlayerClock audclk_{audioq_.SerialAddress()};
  PlayerClock vidclk_{videoq_.SerialAddress()};
  PlayerClock extclk_{nullptr};

  std::thread readThread_;
  std::mutex continueMutex_;
  std::condition_variable continueRead_;
  std::atomic<bool> abort_{false};
  std::atomic<bool> opened_{false};
  std::atomic<bool> eof_{false};

  // Seeking: requested by the owner, served by the read thread, finished by the first picture.
  std::atomic<bool> seekReq_{false};
  std::atomic<int> seekState_{kSeekRequested};
  std::atomic<int64_t> seekTargetUs_{0};
  std::atomic<int64_t> seekRelUs_{0};
  std::atomic<bool> seekedToEnd_{false};
  std::vector<PacketPtr> heldPackets_;
  FramePtr lastDropped_{av_frame_alloc()};
  int lastDroppedSerial_ = -1;
  // The interim picture of a long seek (video thread -> refresh thread). interimMutex_ also orders
  // its showing before the seek's end, so the first picture after the end is always the target's.
  std::mutex interimMutex_;
  FramePtr interim_{av_frame_alloc()};
  int interimSerial_ = -1;
  double interimPtsS_ = NAN;
  bool interimShown_ = true;
  bool finishAfterQueue_ = false;  // video thread
  bool queueAttachments_ = true;

  // Control shared by the owner, the refresh pass and the audio callback.
  mutable std::mutex stateMutex_;
  std::atomic<bool> paused_{false};
  std::atomic<bool> step_{false};
  std::atomic<bool> forceRefresh_{false};
  bool lastPaused_ = false;
  double frameTimer_ = 0;
  std::atomic<double> frameLastFilterDelay_{0};
  std::atomic<bool> muted_{false};
  std::atomic<int> volume_{kMaxVolume};

  // Audio output (callback thread).
  std::mutex audioDeviceMutex_;  // taken after stateMutex_ when both are needed
  AudioDevice audioDevice_;
  AudioParams audioTgt_;
  int audioHwBufSize_ = 0;
  const uint8_t* audioBuf_ = nullptr;
  std::vector<uint8_t> audioSyncBuf_;
  int audioBufSize_ = 0;
  int audioBufIndex_ = 0;
  int audioWriteBufSize_ = 0;
  double audioClock_ = NAN;
  int audioClockSerial_ = -1;
  double audioDiffThresholdS_ = 0;
  AudioSyncState audioSync_;
  int64_t audioCallbackTimeUs_ = 0;

  // Refresh thread.
  std::mutex wakeMutex_;
  std::condition_variable wakeCond_;
  bool woken_ = false;
  PictureConverter converter_;
  std::vector<std::shared_ptr<VideoImage>> imagePool_;
  bool clearedOnce_ = false;
  std::atomic<ASSRender*> assRender_{nullptr};
  std::unique_ptr<ASSRender> assOwner_;
  bool assFailed_ = false;
  PreviewFilter preview_;
  FramePtr previewFrame_{av_frame_alloc()};
  uint64_t previewSeen_ = 0;

  // The chain a page asked for, taken over by the refresh thread at its next picture.
  std::mutex previewMutex_;
  FilterGraphBuilder previewChain_;
  uint64_t previewVersion_ = 0;
  std::shared_ptr<const MCUnblendPlan> previewUnblend_;
  // Decoder side: undoes the preview's blend in a decoded picture (left unchanged when the plan
  // does not fit it).
  void UnblendForPreview(AVFrame* frame);

  void CountDrop(std::atomic<int64_t>& counter);
  std::atomic<int64_t> statShown_{0}, statDroppedEarly_{0}, statDroppedLate_{0}, statDroppedLater_{0};
  std::atomic<double> firstShownS_{NAN};
};

}  // namespace player
