#include "player_fixtures.h"

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace playertest {

bool Ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::CommandResult r = testsupport::Run(argv, 120);
  if (r.exitCode != 0) std::fprintf(stderr, "ffmpeg failed: %s\n", r.err.c_str());
  return r.exitCode == 0;
}

namespace {

Media MakeMedia() {
  static testsupport::ScratchDir dir("player-media");
  Media m;
  m.av = dir.file("av.mp4");
  Ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=160x120:r=25:d=6,format=yuv420p,geq=lum='16+N*1.4':cb=128:cr=128", "-f",
          "lavfi", "-i", "sine=frequency=440:duration=6", "-c:v", "libx264", "-qp", "0", "-g", "50", "-c:a", "aac",
          "-shortest", m.av});
  m.audioOnly = dir.file("audio only.m4a");
  Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-c:a", "aac", m.audioOnly});
  m.mp3Cover = dir.file("cover.mp3");
  Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-f", "lavfi", "-i", "color=c=red:s=64x64:d=1",
          "-map", "0", "-map", "1", "-c:a", "libmp3lame", "-c:v", "png", "-frames:v", "1", "-disposition:v",
          "attached_pic", "-id3v2_version", "3", m.mp3Cover});
  m.shortVideo = dir.file("short video.mp4");
  Ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=160x120:r=25:d=2,format=yuv420p,geq=lum='16+N*1.4':cb=128:cr=128", "-f",
          "lavfi", "-i", "sine=frequency=440:duration=6", "-c:v", "libx264", "-qp", "0", "-c:a", "aac", m.shortVideo});

  std::string srt = dir.file("sub.srt");
  {
    std::ofstream out(srt);
    out << "1\n00:00:00,000 --> 00:00:05,000\nWWWWWWWW\n\n";
  }
  std::string plain = dir.file("blue.mp4");
  Ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=160x120:r=25:d=3", "-i", srt, "-c:v", "libx264", "-c:s", "mov_text",
          plain});
  m.rotatedSub = dir.file("rotated sub.mp4");
  testsupport::MakeRotatedCopy(plain, m.rotatedSub, 90);

  std::string longSrt = dir.file("long.srt");
  {
    std::ofstream out(longSrt);
    out << "1\n00:00:01,000 --> 00:00:30,000\nlasting\n\n";
  }
  m.subPastEnd = dir.file("sub past end.mkv");
  Ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=160x120:r=25:d=2", "-i", longSrt, "-c:v", "libx264", "-c:s", "ass",
          m.subPastEnd});

  std::string whole = dir.file("whole.mp4");
  Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=4", "-c:v", "libx264", whole});
  m.truncated = dir.file("truncated.mp4");
  auto size = std::filesystem::file_size(whole);
  std::filesystem::copy_file(whole, m.truncated, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(m.truncated, size / 2);
  return m;
}

}  // namespace

const Media& Fixtures() {
  static const Media media = MakeMedia();
  return media;
}

double RampFrame(const player::VideoImage& image) {
  const uint8_t* p = image.pixels.data() + static_cast<size_t>(image.height / 2) * image.stride + (image.width / 2) * 4;
  double rgb = (p[0] + p[1] + p[2]) / 3.0;
  return rgb * 219.0 / 255.0 / 1.4;  // luma 16 + 1.4 N in limited range, shown in full range
}

player::PlayerSession::Listener EventLog::Listener() {
  return [this](uint64_t, int event, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.emplace_back(event, text);
  };
}

int EventLog::Count(int event) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (auto& e : events_) n += e.first == event;
  return n;
}

std::string EventLog::LastText(int event) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = events_.rbegin(); it != events_.rend(); ++it)
    if (it->first == event) return it->second;
  return "";
}

bool EventLog::WaitUntil(const std::function<bool()>& pred, int timeoutMs, const std::function<void()>& tick) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (tick) tick();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (tick) tick();
  return pred();
}

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

}  // namespace playertest
