#pragma once
// Output side: creates the container, proposes default codecs, adds streams with per-container
// corrections, writes header, packets and trailer.
#include <string>

#include "engine/ff_ptr.h"
#include "engine/mc_error.h"

struct MCDefaultCodecs {
  int video = 0;
  int audio = 0;
  int textSubtitle = 0;
  int bitmapSubtitle = 0;
};

class MCMuxerBase {
 public:
  MCMuxerBase() = default;
  // Closes the file and frees the context; does not write a trailer.
  virtual ~MCMuxerBase();
  MCMuxerBase(const MCMuxerBase&) = delete;
  MCMuxerBase& operator=(const MCMuxerBase&) = delete;

  // formatName may be null or empty: guessed from the file name.
  virtual int InitOutputFmt(const char* path, const char* formatName);
  // Adds a stream; parameters and timeBase come back corrected for the container. Returns the index.
  virtual int AddStream(AVCodecParameters* parameters, AVRational* timeBase);
  virtual int WritePacket(AVPacket* packet);
  // Opens the file (remembering whether it existed before) and writes the header.
  virtual int WriteHead(AVDictionary** options);
  virtual int WriteTrailer();

  MCDefaultCodecs DefaultCodecs() const;
  AVFormatContext* Context() const { return formatContext; }
  // True when WriteHead created the output file (it did not exist before).
  bool CreatedFile() const { return createdFile; }
  int64_t PacketsWritten() const { return packetsWritten; }
  // Closes the file now (so that it can be removed).
  void Close();

  MCErrorInfo error;
  std::string path;

 private:
  AVFormatContext* formatContext = nullptr;
  bool createdFile = false;
  int64_t packetsWritten = 0;
};

// Annex B filter for copied H.264/HEVC into containers without global headers; null when none.
BsfPtr MakeAnnexBFilter(const AVFormatContext* output, const AVCodecParameters* input, const AVStream* outStream);
