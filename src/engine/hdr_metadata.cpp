/*
 * Collects the HDR values in two stages. Side data attached to the stream is copied first; when
 * neither kind is there, the same url is opened again and decoded up to its first picture. Both
 * stages fill one result whose flags tell which struct holds data, so a failed open or decode just
 * leaves them false.
 */
#include "engine/hdr_metadata.h"

#include <cstring>

#include "engine/ff_ptr.h"

namespace {

// Enough packets to reach the first picture of any sane stream.
constexpr int kMaxPacketsToFirstPicture = 256;

void FromFrame(const AVFrame* f, MCHdrMetadata& out) {
  if (const AVFrameSideData* d = av_frame_get_side_data(f, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
    // A shorter entry would make the copy read past its end, so the flag doubles as the size
    // check.
    out.hasDisplay = d->size >= sizeof(AVMasteringDisplayMetadata);
    if (out.hasDisplay) std::memcpy(&out.display, d->data, sizeof(out.display));
  }
  if (const AVFrameSideData* d = av_frame_get_side_data(f, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL)) {
    out.hasLight = d->size >= sizeof(AVContentLightMetadata);
    if (out.hasLight) std::memcpy(&out.light, d->data, sizeof(out.light));
  }
}

void FromFirstPicture(const char* url, int index, MCHdrMetadata& out) {
  AVFormatContext* raw = nullptr;
  if (!url || avformat_open_input(&raw, url, nullptr, nullptr) < 0) return;
  InputFormatPtr in(raw);
  // No avformat_find_stream_info runs here, so streams that a format reveals only in its packets
  // are not listed yet and index may lie past the end.
  if (index >= static_cast<int>(in->nb_streams)) return;
  const AVCodecParameters* p = in->streams[index]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(p->codec_id);
  CodecContextPtr dec(avcodec_alloc_context3(codec));
  if (!codec || !dec || avcodec_parameters_to_context(dec.get(), p) < 0 || avcodec_open2(dec.get(), codec, nullptr) < 0)
    return;
  PacketPtr pkt(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!pkt || !frame) return;
  for (int n = 0; n < kMaxPacketsToFirstPicture && av_read_frame(in.get(), pkt.get()) >= 0; ++n) {
    const bool ours = pkt->stream_index == index;
    if (ours && avcodec_send_packet(dec.get(), pkt.get()) < 0) return;
    av_packet_unref(pkt.get());
    // A decoder may take several packets before it gives a picture; until then this fails and the
    // loop reads on. Packets of other streams count towards the limit too.
    if (ours && avcodec_receive_frame(dec.get(), frame.get()) == 0) {
      FromFrame(frame.get(), out);
      return;
    }
  }
}

}  // namespace

MCHdrMetadata MCReadHdrMetadata(const AVFormatContext* input, const AVStream* stream) {
  MCHdrMetadata out;
  const AVColorTransferCharacteristic trc = stream->codecpar->color_trc;
  if (trc != AVCOL_TRC_SMPTE2084 && trc != AVCOL_TRC_ARIB_STD_B67) return out;
  size_t size = 0;
  if (const uint8_t* d = av_stream_get_side_data(stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size);
      d && size >= sizeof(AVMasteringDisplayMetadata)) {
    out.hasDisplay = true;
    std::memcpy(&out.display, d, sizeof(out.display));
  }
  if (const uint8_t* d = av_stream_get_side_data(stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size);
      d && size >= sizeof(AVContentLightMetadata)) {
    out.hasLight = true;
    std::memcpy(&out.light, d, sizeof(out.light));
  }
  // Finding one of the two is enough to skip the decoding.
  if (!out.hasDisplay && !out.hasLight && input) FromFirstPicture(input->url, stream->index, out);
  return out;
}
