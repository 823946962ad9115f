#pragma once
// Output side: creates the container, proposes default codecs, adds streams with per-container
// corrections, writes header, packets and trailer.
#include <string>

#include "engine/ff_ptr.h"
#include "engine/mc_converter.h"
#include "engine/mc_error.h"

struct MCDefaultCodecs {
  int video = 0;
  int audio = 0;
  int textSubtitle = 0;
  int bitmapSubtitle = 0;
};

// The output is written to a hidden temporary beside it (".NAME.kelvora-XXXXXX.part") and takes
// its name only when complete (Commit): a job killed at any point leaves no file under the name.
// The temporary is locked (flock) while in use; a later job into the same name removes those left
// unlocked by killed jobs. A picture output (image2, which opens its file itself) goes the same
// way: the muxer is given the temporary's name.
class MCMuxerBase {
 public:
  MCMuxerBase() = default;
  // Closes the file and frees the context; does not write a trailer. An output not committed is
  // removed.
  virtual ~MCMuxerBase();
  MCMuxerBase(const MCMuxerBase&) = delete;
  MCMuxerBase& operator=(const MCMuxerBase&) = delete;

  // formatName may be null or empty: guessed from the file name. nameTaken says what Commit does
  // when the name exists by then.
  virtual int InitOutputFmt(const char* path, const char* formatName, MCNameTaken nameTaken = MCNameTaken::Fail);
  // Adds a stream; parameters and timeBase come back corrected for the container. Returns the index.
  virtual int AddStream(AVCodecParameters* parameters, AVRational* timeBase);
  virtual int WritePacket(AVPacket* packet);
  // Creates the temporary (never an existing file) and writes the header.
  virtual int WriteHead(AVDictionary** options);
  virtual int WriteTrailer();
  // After the trailer: closes the temporary and gives it the output's name without replacing
  // anything (path then holds the name taken). On failure the temporary is gone.
  int Commit();
  // Removes what this muxer wrote: the temporary, or the committed output.
  void Discard();

  MCDefaultCodecs DefaultCodecs() const;
  AVFormatContext* Context() const { return formatContext; }
  // True when WriteHead created a file (the temporary) that is not removed yet.
  bool CreatedFile() const { return createdFile; }
  int64_t PacketsWritten() const { return packetsWritten; }
  // Closes the file now (so that it can be removed).
  void Close();

  MCErrorInfo error;
  std::string path;  // the output's name

 private:
  void ReleaseLock();

  AVFormatContext* formatContext = nullptr;
  bool createdFile = false;
  bool committed = false;
  std::string tempPath;  // empty for formats that open their (several) files themselves
  int lockFd = -1;       // the temporary's lock, held until it is renamed or removed
  MCNameTaken nameTaken = MCNameTaken::Fail;
  int64_t packetsWritten = 0;
};

// Annex B filter for copied H.264/HEVC into containers without global headers; null when none.
BsfPtr MakeAnnexBFilter(const AVFormatContext* output, const AVCodecParameters* input, const AVStream* outStream);
