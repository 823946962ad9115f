/*
 * Each stateless deleter turns a std::unique_ptr into the owner of one kind of FFmpeg object, and
 * a copyable class does the same for dictionaries. The unique_ptr skips its deleter when it holds
 * null, so an empty owner needs no special case. MakePacket and MakeFrame pass on the allocator's
 * null when memory runs out, so test their result before use.
 */
#pragma once
// Owners for FFmpeg objects, so that no error path has to free anything by hand.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
}

#include <memory>



struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct CodecParametersDeleter {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
struct BsfDeleter {
  void operator()(AVBSFContext* b) const { av_bsf_free(&b); }
};
struct FilterGraphDeleter {
  void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct AudioFifoDeleter {
  // Unlike the other free functions here, this one takes the pointer itself, not its address.
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
// An input context; closes it (which also frees it).
struct InputFormatDeleter {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct SubtitleDeleter {
  void operator()(AVSubtitle* s) const {
    // Frees only what the subtitle refers to; the struct itself must have come from new.
    avsubtitle_free(s);
    delete s;
  }
};

using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;
using BsfPtr = std::unique_ptr<AVBSFContext, BsfDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;
using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatDeleter>;

// An AVDictionary that frees itself; get() hands out the address FFmpeg calls want.
class AVDict {
 public:
  AVDict() = default;
  ~AVDict() { av_dict_free(&d_); }
  // av_dict_copy adds to its target, so d_ has to start as null, which its initializer ensures.
  AVDict(const AVDict& o) { av_dict_copy(&d_, o.d_, 0); }
  AVDict& operator=(const AVDict& o) {
    // Without this test, self-assignment would free the entries before copying them.
    if (this != &o) {
      av_dict_free(&d_);
      av_dict_copy(&d_, o.d_, 0);
    }
    return *this;
  }
  AVDictionary** addr() { return &d_; }
  AVDictionary* get() const { return d_; }
  void Set(const char* k, const char* v, int flags = 0) { av_dict_set(&d_, k, v, flags); }
  const char* Get(const char* k) const {
    const AVDictionaryEntry* e = av_dict_get(d_, k, nullptr, 0);
    return e ? e->value : nullptr;
  }
  // A null value makes av_dict_set delete the entry.
  void Remove(const char* k) { av_dict_set(&d_, k, nullptr, 0); }

 private:
  AVDictionary* d_ = nullptr;
};

inline PacketPtr MakePacket() { return PacketPtr(av_packet_alloc()); }
inline FramePtr MakeFrame() { return FramePtr(av_frame_alloc()); }


