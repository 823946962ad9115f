#pragma once
// Input side: opens a media file, chooses the streams of a job, reads packets and seeks.
#include <atomic>
#include <string>

#include "engine/ff_ptr.h"
#include "engine/mc_error.h"

class MCDeMuxerBase {
 public:
  MCDeMuxerBase() = default;
  virtual ~MCDeMuxerBase();
  MCDeMuxerBase(const MCDeMuxerBase&) = delete;
  MCDeMuxerBase& operator=(const MCDeMuxerBase&) = delete;

  // Opens path (UTF-8) and chooses the streams. options may be null; it is freed either way.
  // On failure nothing stays open and error says why.
  virtual int InitDeMuxer(const char* path, AVDictionary** options);
  // Makes the next blocking read return with an interrupt error. Any thread.
  virtual void Interrupt() { interrupted = true; }
  // Reads the next packet (unreferenced first). EOF and EAGAIN only set error.code.
  virtual int GetStreamPacket(AVPacket* packet);
  // Puts a reference of the file's attached picture into packet; 0 without one.
  virtual int GetAttachedPic(AVPacket* packet);
  virtual void DiscardStream(unsigned index);
  // True when the input is a file that is now shorter than when it was opened: an end of file met
  // since then may be where someone cut it, not where the media ends.
  bool CutShort() const;
  // Seeks backwards to ts; with streamIndex -1, ts is in microseconds.
  virtual int SeekStream(int streamIndex, int64_t timestamp);
  // How much earlier than a time to seek to decode from it: MPEG transport and program streams have
  // no index, and a seek there lands on any packet, maybe in the middle of the group of pictures
  // the time falls in, whose pictures then cannot be decoded. Microseconds; 0 for other formats.
  int64_t SeekSlackUs() const;

  AVFormatContext* Context() const { return formatContext.get(); }

  MCErrorInfo error;
  int videoIndex = -1;
  int audioIndex = -1;
  int subtitleIndex = -1;
  std::string path;
  std::atomic<bool> interrupted{false};  // set by another thread to end a blocking read

 private:
  int64_t openedSizeBytes = -1;  // -1: not a regular file
  InputFormatPtr formatContext;
};

// Input fix-ups for formats whose duration FFmpeg misjudges.
class IFmtBugfixer {
 public:
  virtual ~IFmtBugfixer() = default;
  virtual bool Fix(AVFormatContext* context) = 0;
  virtual const char* Name() const = 0;
};

class MCaacFmtBugfixer : public IFmtBugfixer {
 public:
  bool Fix(AVFormatContext* context) override;
  const char* Name() const override { return "aac"; }
};

class MCswfFmtBugfixer : public IFmtBugfixer {
 public:
  bool Fix(AVFormatContext* context) override;
  const char* Name() const override { return "swf"; }
};

// Extension -> container short name ("mpeg"->"mpg", "wma"/"asf"->"wmv", ts family -> "mpegts").
std::string ExtensionToFormat(const std::string& extension);
// Text after the last '.' that lies after the last '/' or '\'; empty when none.
std::string FileExtension(const std::string& path);
