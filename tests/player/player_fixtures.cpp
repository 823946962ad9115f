/*
 * Makes the media files the player tests run on and offers helpers to read pictures, events and
 * thread counts. Fixtures() builds the set on first use: each file is made with ffmpeg, or with
 * the libav muxer for the bitmap subtitle, and stays in the build folder for later test processes.
 * Brightness encodes the frame number in some of the videos, which RampFrame turns back into a
 * number. EventLog gathers session events under a lock, and WaitUntil polls for them.
 */
#include "player_fixtures.h"

#include <cstring>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/ff_ptr.h"

namespace playertest {

bool Ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::CommandResult r = testsupport::Run(argv, 120);
  if (r.exitCode != 0) std::fprintf(stderr, "ffmpeg failed: %s\n", r.err.c_str());
  return r.exitCode == 0;
}

namespace {

// Every test runs in a process of its own: the media are made once per build tree and kept.
std::filesystem::path MediaDir() {
  std::filesystem::path dir = std::filesystem::path(KELVORA_BUILD_DIR) / "test-media" / "player-v1";
  std::filesystem::create_directories(dir);
  return dir;
}

// Makes name with make(tmpPath) unless it exists; the rename keeps parallel tests from seeing half a file.
std::string MakeOnce(const std::string& name, const std::function<bool(const std::string&)>& make) {
  std::filesystem::path final = MediaDir() / name;
  // An existing file is taken as it is, so a changed recipe takes effect only under another name
  // or folder.
  if (std::filesystem::exists(final)) return final.string();
  // The process id keeps parallel makers apart, and the name comes last so that ffmpeg still sees
  // the extension it picks the container by. The same folder keeps the rename within one file
  // system.
  std::filesystem::path tmp = MediaDir() / ("tmp-" + std::to_string(getpid()) + "-" + name);
  // When make fails nothing is renamed and the path returned names no file, so the failure shows
  // up where a test opens it.
  if (make(tmp.string())) std::filesystem::rename(tmp, final);
  return final.string();
}

// Copies the video of in into out (Matroska) with one DVD bitmap subtitle: a white bar shown from
// startMs for durationMs. ffmpeg cannot make bitmap subtitles from text, so it is encoded here.
bool MuxBitmapSubtitle(const std::string& in, const std::string& out, int startMs, int durationMs) {
  AVFormatContext* inCtx = nullptr;
  if (avformat_open_input(&inCtx, in.c_str(), nullptr, nullptr) < 0) return false;
  InputFormatPtr input(inCtx);
  if (avformat_find_stream_info(inCtx, nullptr) < 0) return false;
  AVFormatContext* outCtx = nullptr;
  if (avformat_alloc_output_context2(&outCtx, nullptr, "matroska", out.c_str()) < 0) return false;
  // avformat_free_context does not close the output file, so the deleter does that first. pb is
  // still null on the returns before avio_open.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> output(outCtx, [](AVFormatContext* c) {
    if (c->pb) avio_closep(&c->pb);
    avformat_free_context(c);
  });
  AVStream* vIn = inCtx->streams[0];
  AVStream* vOut = avformat_new_stream(outCtx, nullptr);
  avcodec_parameters_copy(vOut->codecpar, vIn->codecpar);
  // The tag belongs to the source container; zero lets the Matroska muxer choose its own.
  vOut->codecpar->codec_tag = 0;
  vOut->time_base = vIn->time_base;

  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
  if (!encoder) return false;
  CodecContextPtr enc(avcodec_alloc_context3(encoder));
  enc->width = vIn->codecpar->width;
  enc->height = vIn->codecpar->height;
  enc->time_base = AVRational{1, 1000};
  if (avcodec_open2(enc.get(), encoder, nullptr) < 0) return false;
  AVStream* sOut = avformat_new_stream(outCtx, nullptr);
  // Must follow avcodec_open2, because the encoder fills in its header data there and the stream
  // needs a copy.
  avcodec_parameters_from_context(sOut->codecpar, enc.get());
  sOut->time_base = AVRational{1, 1000};

  // Every pixel holds palette index 1, which is opaque white in the palette below.
  std::vector<uint8_t> bitmap(64 * 16, 1);
  uint32_t palette[4] = {0x00000000u, 0xFFFFFFFFu, 0xFF000000u, 0xFF808080u};
  AVSubtitleRect rect{};
  rect.type = SUBTITLE_BITMAP;
  // On the 160 x 120 picture the bar is centred, (160 - 64) / 2 = 48, and covers rows 90 to 105.
  rect.x = 48;
  rect.y = 90;
  rect.w = 64;
  rect.h = 16;
  rect.nb_colors = 4;
  rect.data[0] = bitmap.data();
  rect.linesize[0] = 64;
  rect.data[1] = reinterpret_cast<uint8_t*>(palette);
  AVSubtitleRect* rects[] = {&rect};
  AVSubtitle sub{};
  sub.num_rects = 1;
  sub.rects = rects;
  sub.start_display_time = 0;
  // Display times are milliseconds counted from pts, while pts itself is in microseconds: a start
  // of 1000 ms becomes 1000000.
  sub.end_display_time = static_cast<uint32_t>(durationMs);
  sub.pts = av_rescale_q(startMs, AVRational{1, 1000}, AV_TIME_BASE_Q);
  std::vector<uint8_t> buffer(1 << 16);
  int size = avcodec_encode_subtitle(enc.get(), buffer.data(), static_cast<int>(buffer.size()), &sub);
  if (size <= 0) return false;

  if (avio_open(&outCtx->pb, out.c_str(), AVIO_FLAG_WRITE) < 0) return false;
  if (avformat_write_header(outCtx, nullptr) < 0) return false;
  PacketPtr subPacket(av_packet_alloc());
  av_new_packet(subPacket.get(), size);
  memcpy(subPacket->data, buffer.data(), size);
  subPacket->stream_index = sOut->index;
  // Computed after avformat_write_header, because the muxer may replace the stream's time base
  // there.
  subPacket->pts = subPacket->dts = av_rescale_q(startMs, AVRational{1, 1000}, sOut->time_base);
  subPacket->duration = av_rescale_q(durationMs, AVRational{1, 1000}, sOut->time_base);
  bool subWritten = false;
  PacketPtr packet(av_packet_alloc());
  while (av_read_frame(inCtx, packet.get()) >= 0) {
    if (packet->stream_index != 0) {
      av_packet_unref(packet.get());
      continue;
    }
    // The subtitle goes in just before the first video packet that reaches its start, so the file
    // stays in time order. The two times have different units, hence av_compare_ts.
    if (!subWritten && av_compare_ts(packet->dts, vIn->time_base, startMs, AVRational{1, 1000}) >= 0) {
      av_interleaved_write_frame(outCtx, subPacket.get());
      subWritten = true;
    }
    // Comes after the comparison above, which reads dts in the input's time base.
    av_packet_rescale_ts(packet.get(), vIn->time_base, vOut->time_base);
    packet->stream_index = vOut->index;
    // Takes over the packet's data and leaves the packet blank, so it needs no unref before the
    // next read.
    av_interleaved_write_frame(outCtx, packet.get());
  }
  // The video ended before startMs, so the subtitle is written last.
  if (!subWritten) av_interleaved_write_frame(outCtx, subPacket.get());
  return av_write_trailer(outCtx) >= 0;
}

Media MakeMedia() {
  Media m;
  m.av = MakeOnce("av.mp4", [](const std::string& out) {
    // Frame N has luma 16 + 1.4 N: 16 for the first and 224.6 for frame 149, still below the
    // limited range's 235. Lossless coding (-qp 0) keeps the levels readable.
    return Ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=160x120:r=25:d=6,format=yuv420p,geq=lum='16+N*1.4':cb=128:cr=128",
                   "-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-c:v", "libx264", "-qp", "0", "-g", "50",
                   "-c:a", "aac", "-shortest", out});
  });
  m.oneKeyFrame = MakeOnce("one key frame.mp4", [](const std::string& out) {
    // The 64 x 64 ramp box at (288, 208) covers the centre pixel (320, 240) that RampFrame reads.
    // 6 s at 25 fps are 150 frames, so -g 150 without scene-cut detection leaves one key frame.
    return Ffmpeg({"-f", "lavfi", "-i",
                   "testsrc2=s=640x480:r=25:d=6[a];color=c=black:s=64x64:r=25:d=6,format=yuv420p,"
                   "geq=lum='16+N*1.4':cb=128:cr=128[b];[a][b]overlay=288:208,format=yuv420p",
                   "-c:v", "libx264", "-crf", "20", "-g", "150", "-keyint_min", "150", "-sc_threshold", "0", out});
  });
  m.audioOnly = MakeOnce("audio only.m4a", [](const std::string& out) {
    return Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-c:a", "aac", out});
  });
  m.mp3Cover = MakeOnce("cover.mp3", [](const std::string& out) {
    return Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-f", "lavfi", "-i",
                   "color=c=red:s=64x64:d=1", "-map", "0", "-map", "1", "-c:a", "libmp3lame", "-c:v", "png",
                   "-frames:v", "1", "-disposition:v", "attached_pic", "-id3v2_version", "3", out});
  });
  m.shortVideo = MakeOnce("short video.mp4", [](const std::string& out) {
    // Without -shortest the sound runs on for 4 s after the last picture.
    return Ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=160x120:r=25:d=2,format=yuv420p,geq=lum='16+N*1.4':cb=128:cr=128",
                   "-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-c:v", "libx264", "-qp", "0", "-c:a", "aac",
                   out});
  });
  m.rotatedSub = MakeOnce("rotated sub.mp4", [](const std::string& out) {
    testsupport::ScratchDir dir("player-rotated");
    std::string srt = dir.file("sub.srt");
    // The temporary stream is closed at the end of this statement, so ffmpeg finds the whole text
    // on disk.
    std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:05,000\nWWWWWWWW\n\n";
    std::string plain = dir.file("blue.mp4");
    return Ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=160x120:r=25:d=3", "-i", srt, "-c:v", "libx264", "-c:s",
                   "mov_text", plain}) &&
           testsupport::MakeRotatedCopy(plain, out, 90);
  });
  m.subPastEnd = MakeOnce("sub past end.mkv", [](const std::string& out) {
    testsupport::ScratchDir dir("player-long-sub");
    std::string srt = dir.file("long.srt");
    std::ofstream(srt) << "1\n00:00:01,000 --> 00:00:30,000\nlasting\n\n";
    return Ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=160x120:r=25:d=2", "-i", srt, "-c:v", "libx264", "-c:s", "ass",
                   out});
  });
  m.bitmapSubPastEnd = MakeOnce("bitmap sub past end.mkv", [](const std::string& out) {
    testsupport::ScratchDir dir("player-bitmap-sub");
    std::string video = dir.file("video.mp4");
    return Ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=160x120:r=25:d=2", "-c:v", "libx264", video}) &&
           MuxBitmapSubtitle(video, out, 1000, 30000);
  });
  m.truncated = MakeOnce("truncated.mp4", [](const std::string& out) {
    testsupport::ScratchDir dir("player-truncated");
    std::string whole = dir.file("whole.mp4");
    // By default the MP4 index is written last, so the first half of the file has none.
    if (!Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=4", "-c:v", "libx264", whole})) return false;
    std::filesystem::copy_file(whole, out, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(out, std::filesystem::file_size(whole) / 2);
    return true;
  });
  m.cutOff = MakeOnce("cut off.mp4", [](const std::string& out) {
    // An interrupted copy of a file written for streaming: it opens, and its index promises 8 s.
    testsupport::ScratchDir dir("player-cut-off");
    std::string whole = dir.file("whole.mp4");
    if (!Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=8", "-f", "lavfi", "-i",
                 "sine=frequency=440:duration=8", "-c:v", "libx264", "-qp", "0", "-g", "25", "-c:a", "aac",
                 "-movflags", "+faststart", whole}))
      return false;
    std::filesystem::copy_file(whole, out, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(out, std::filesystem::file_size(whole) / 2);
    return true;
  });
  return m;
}

}  // namespace

const Media& Fixtures() {
  static const Media media = MakeMedia();
  return media;
}

double RampFrame(const player::VideoImage& image) {
  // The centre pixel: middle row times stride, plus middle column times 4 bytes.
  const uint8_t* p = image.pixels.data() + static_cast<size_t>(image.height / 2) * image.stride + (image.width / 2) * 4;
  double rgb = (p[0] + p[1] + p[2]) / 3.0;
  // Frame 75 has luma 121, shown as 105 x 255 / 219 = 122.3; the line turns that back into 105 /
  // 1.4 = 75.
  return rgb * 219.0 / 255.0 / 1.4;  // luma 16 + 1.4 N in limited range, shown in full range
}

player::PlayerSession::Listener EventLog::Listener() {
  // The listener holds a plain pointer to this log, so the log must outlive the session that calls
  // it.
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
  // Searches from the newest event backwards; an event that never came gives an empty text.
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
  // One last look after the deadline, so a condition met during the final sleep still counts, and
  // a timeout of 0 still checks once.
  if (tick) tick();
  return pred();
}

int ThreadCount() {
  int n = 0;
  // Linux lists one entry per thread here; the names starting with a dot are the folder's own
  // entries.
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

}  // namespace playertest
