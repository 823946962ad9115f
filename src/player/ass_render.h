#pragma once
// Styled text subtitles: reads the file's subtitle stream on a thread of its own into a libass track
// and draws the events active at a time over the shown picture, laid out at the picture's shown size.
#include <ass/ass.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "player/video_output.h"

namespace player {

struct AssLibraryDeleter {
  void operator()(ASS_Library* l) const { ass_library_done(l); }
};
struct AssRendererDeleter {
  void operator()(ASS_Renderer* r) const { ass_renderer_done(r); }
};
struct AssTrackDeleter {
  void operator()(ASS_Track* t) const { ass_free_track(t); }
};

class ASSRender {
 public:
  ASSRender();
  ~ASSRender();
  ASSRender(const ASSRender&) = delete;
  ASSRender& operator=(const ASSRender&) = delete;

  // Opens path again, sets libass up with the file's fonts and header and starts reading. <0 when
  // the file has no subtitle or video stream or libass cannot start.
  int Open(const std::string& path);
  void Stop();
  // Blends the events active at timeMs into image (the whole shown picture).
  void Render(int64_t timeMs, VideoImage& image);
  // Events read so far (tests wait for them).
  int EventCount();

 private:
  void ReadLoop();

  std::string path_;
  std::unique_ptr<ASS_Library, AssLibraryDeleter> library_;
  std::unique_ptr<ASS_Renderer, AssRendererDeleter> renderer_;
  std::unique_ptr<ASS_Track, AssTrackDeleter> track_;
  std::mutex mutex_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int frameW_ = 0, frameH_ = 0;
  struct Reader;
  std::unique_ptr<Reader> reader_;
};

}  // namespace player
