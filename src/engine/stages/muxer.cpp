#include "engine/stages/muxer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

constexpr char kTempSuffix[] = ".part";

// The folder (with its "/", or empty) and the start of the temporaries' names of an output.
std::pair<std::string, std::string> TempStemFor(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > 180) name.resize(180);  // room for the decoration within NAME_MAX
  return {folder, "." + name + ".kelvora-"};
}

// ".NAME.kelvora-XXXXXX.part" in the output's folder: the same file system, so the finished file
// can be renamed into place; hidden, and never taken for a finished output.
std::string TempNameFor(const std::string& path, std::mt19937& random) {
  const auto [folder, stem] = TempStemFor(path);
  char tag[16];
  std::snprintf(tag, sizeof(tag), "%06x", static_cast<unsigned>(random() & 0xFFFFFF));
  return folder + stem + tag + kTempSuffix;
}

// Removes temporaries of the same output left by jobs that were killed. A running job holds a lock
// on its temporary until it is renamed or removed, so only those whose lock is free go.
void ClearStaleTemporaries(const std::string& path) {
  const auto [folder, stem] = TempStemFor(path);
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  const size_t length = stem.size() + 6 + sizeof(kTempSuffix) - 1;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != length || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(length - 5, 5, kTempSuffix) != 0)
      continue;
    const std::string full = folder + name;
    const int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat sb;
    if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(full.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}

// The name with "-N" before its extension, as a taken generated name gets.
std::string NumberedName(const std::string& path, int n) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const size_t at = hasExtension ? dot : path.size();
  return path.substr(0, at) + "-" + std::to_string(n) + path.substr(at);
}

// Gives `from` the name `to` unless `to` exists; 0 or an errno value (EEXIST when taken).
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return e;
  // File systems without the flag: a hard link fails on an existing name as well.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  e = errno;
  if (e != EPERM && e != ENOSYS && e != EOPNOTSUPP) return e;
  // Nor hard links (FAT, some network shares): the check and the rename are no longer one step.
  struct stat sb;
  if (::lstat(to.c_str(), &sb) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Formats that open their output themselves (AVFMT_NOFILE) but write exactly one file under the
// output's name: they are given the temporary's name instead. Pictures are written as one file,
// never as a numbered sequence ("%d" in a name is no pattern), each picture replacing the one
// before, so the output holds the last.
bool WritesOneFileItself(const AVOutputFormat* format) {
  return (format->flags & AVFMT_NOFILE) && !std::strcmp(format->name, "image2");
}

}  // namespace

MCMuxerBase::~MCMuxerBase() {
  Close();
  if (createdFile && !committed) ::unlink(tempPath.c_str());
  ReleaseLock();
}

void MCMuxerBase::ReleaseLock() {
  if (lockFd >= 0) ::close(lockFd);
  lockFd = -1;
}

void MCMuxerBase::Discard() {
  Close();
  if (createdFile) ::unlink((committed ? path : tempPath).c_str());
  createdFile = false;
  ReleaseLock();
}

void MCMuxerBase::Close() {
  if (!formatContext) return;
  if (formatContext->pb && !(formatContext->oformat->flags & AVFMT_NOFILE)) avio_closep(&formatContext->pb);
  avformat_free_context(formatContext);
  formatContext = nullptr;
}

int MCMuxerBase::InitOutputFmt(const char* outPath, const char* formatName, MCNameTaken taken) {
  static const char* kWhere = "MCMuxerBase::InitOutputFmt";
  if (!outPath) {
    SetError(error, AVERROR(EINVAL), kWhere);
    return error.code;
  }
  AVFormatContext* ctx = nullptr;
  int rc = avformat_alloc_output_context2(&ctx, nullptr, formatName && *formatName ? formatName : nullptr, outPath);
  if (rc < 0 || !ctx) {
    SetError(error, rc < 0 ? rc : AVERROR_MUXER_NOT_FOUND, kWhere);
    return error.code;
  }
  Close();
  formatContext = ctx;
  path = outPath;
  nameTaken = taken;
  tempPath.clear();
  createdFile = committed = false;
  return 0;
}

MCDefaultCodecs MCMuxerBase::DefaultCodecs() const {
  MCDefaultCodecs d;
  if (!formatContext) return d;
  const AVOutputFormat* of = formatContext->oformat;
  d.video = of->video_codec;
  d.audio = of->audio_codec;
  if (of->subtitle_codec != AV_CODEC_ID_NONE) {
    const AVCodecDescriptor* desc = avcodec_descriptor_get(of->subtitle_codec);
    if (desc && (desc->props & AV_CODEC_PROP_TEXT_SUB)) d.textSubtitle = of->subtitle_codec;
    else d.bitmapSubtitle = of->subtitle_codec;
  }
  std::string ext = of->extensions ? of->extensions : "";
  if (ext == "avi" || ext == "flv" || ext == "wtv" || ext == "ts,m2t,m2ts,mts") d.video = AV_CODEC_ID_H264;
  if (ext == "rm,ra") d.video = AV_CODEC_ID_RV20;
  if (ext == "webm") d.video = AV_CODEC_ID_VP8;
  if (ext == "asf,wmv,wma") d.video = AV_CODEC_ID_MPEG4;
  if (ext == "mp4" || ext == "mov" || ext == "3gp") d.textSubtitle = AV_CODEC_ID_MOV_TEXT;
  if (ext == "mkv") d.textSubtitle = AV_CODEC_ID_ASS;
  if (ext == "webm") d.textSubtitle = AV_CODEC_ID_WEBVTT;
  if (ext == "mp4" || ext == "mkv") d.bitmapSubtitle = AV_CODEC_ID_DVD_SUBTITLE;
  if (ext == "mkv") d.audio = AV_CODEC_ID_AAC;
  // One muxer writes every picture format; its default (JPEG) would put JPEG data into a ".png".
  if (!std::strcmp(of->name, "image2")) {
    const AVCodecID byName = av_guess_codec(of, nullptr, path.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
    if (byName != AV_CODEC_ID_NONE && avcodec_find_encoder(byName)) d.video = byName;
  }
  return d;
}

int MCMuxerBase::AddStream(AVCodecParameters* parameters, AVRational* timeBase) {
  static const char* kWhere = "MCMuxerBase::AddStream";
  if (!formatContext || !parameters || !timeBase) {
    SetError(error, AVERROR(EINVAL), kWhere);
    return error.code;
  }
  AVStream* st = avformat_new_stream(formatContext, avcodec_find_encoder(parameters->codec_id));
  if (!st) {
    SetError(error, AVERROR(ENOMEM), kWhere);
    return error.code;
  }
  uint32_t tag = st->codecpar->codec_tag;
  int rc = avcodec_parameters_copy(st->codecpar, parameters);
  if (rc < 0) {
    SetError(error, rc, kWhere);
    return rc;
  }
  st->codecpar->codec_tag = tag;
  st->time_base = *timeBase;
  std::string fmt = formatContext->oformat->name;
  AVCodecParameters* p = st->codecpar;
  if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (fmt == "mxf") {
      int r = timeBase->num > 0 ? timeBase->den / timeBase->num : 25;
      st->time_base = r <= 30 ? AVRational{1, 30} : AVRational{1, 60};
    } else if (fmt == "mp3" || fmt == "flac" || fmt == "wma") {
      st->disposition |= AV_DISPOSITION_ATTACHED_PIC;
    }
  } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
    if (fmt == "flv" || fmt == "swf") {
      if (p->sample_rate != 11025 && p->sample_rate != 22050 && p->sample_rate != 44100) p->sample_rate = 44100;
      if (p->ch_layout.nb_channels > 2) {
        av_channel_layout_uninit(&p->ch_layout);
        av_channel_layout_default(&p->ch_layout, 2);
      }
    } else if (fmt == "mxf") {
      p->sample_rate = 48000;
    } else if (fmt == "wtv") {
      if (p->sample_rate < 44100) p->sample_rate = 44100;
    } else if (fmt == "amv") {
      p->sample_rate = 22050;
      av_channel_layout_uninit(&p->ch_layout);
      av_channel_layout_from_mask(&p->ch_layout, AV_CH_FRONT_LEFT);
    } else if (formatContext->oformat->video_codec == AV_CODEC_ID_MPEG1VIDEO) {
      p->sample_rate = 48000;
      p->bit_rate = 128000;
    }
  }
  *timeBase = st->time_base;
  rc = avcodec_parameters_copy(parameters, st->codecpar);
  if (rc < 0) {
    SetError(error, rc, kWhere);
    return rc;
  }
  return st->index;
}

int MCMuxerBase::WriteHead(AVDictionary** options) {
  static const char* kWhere = "MCMuxerBase::WriteHead";
  if (!formatContext) {
    SetError(error, AVERROR(EINVAL), kWhere);
    return error.code;
  }
  if (!std::strcmp(formatContext->oformat->name, "mp3")) av_dict_set(options, "id3v2_version", "3", 0);
  const bool ownFile = WritesOneFileItself(formatContext->oformat);
  if (ownFile) av_dict_set(options, "update", "1", 0);
  if (!(formatContext->oformat->flags & AVFMT_NOFILE) || ownFile) {
    // A name the user chose that is taken already fails now, not after the whole job.
    struct stat sb;
    if (nameTaken == MCNameTaken::Fail && ::lstat(path.c_str(), &sb) == 0) {
      SetError(error, AVERROR(EEXIST), kWhere);
      return error.code;
    }
    ClearStaleTemporaries(path);
    std::random_device seed;
    std::mt19937 random(seed());
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      tempPath = TempNameFor(path, random);
      fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      SetError(error, AVERROR(errno), kWhere);
      return error.code;
    }
    ::flock(fd, LOCK_EX | LOCK_NB);  // held while the job runs: the temporary is in use
    ReleaseLock();
    lockFd = fd;
    createdFile = true;
    // Every later access of the muxer (the moov shift of "faststart" among them) goes to the
    // temporary; the container was chosen from the real name already.
    av_freep(&formatContext->url);
    formatContext->url = av_strdup(tempPath.c_str());
    if (!formatContext->url) {
      SetError(error, AVERROR(ENOMEM), kWhere);
      return error.code;
    }
    if (!ownFile) {
      int rc = avio_open(&formatContext->pb, tempPath.c_str(), AVIO_FLAG_WRITE);
      if (rc < 0) {
        SetError(error, rc, kWhere);
        return rc;
      }
    }
  }
  int rc = avformat_write_header(formatContext, options);
  if (rc < 0) {
    SetError(error, rc, kWhere);
    return rc;
  }
  return 0;
}

int MCMuxerBase::WritePacket(AVPacket* packet) {
  if (packet->size > 1073741824) {
    SetError(error, AVERROR(ENOSPC), "MCMuxerBase::WritePacket");
    return error.code;
  }
  int rc = av_interleaved_write_frame(formatContext, packet);
  if (rc < 0) SetError(error, rc, "MCMuxerBase::WritePacket");
  else ++packetsWritten;
  return rc;
}

int MCMuxerBase::WriteTrailer() {
  if (!formatContext) {
    SetError(error, AVERROR(EINVAL), "MCMuxerBase::WriteTrailer");
    return error.code;
  }
  int rc = av_write_trailer(formatContext);
  if (rc < 0) SetError(error, rc, "MCMuxerBase::WriteTrailer");
  return rc;
}

int MCMuxerBase::Commit() {
  static const char* kWhere = "MCMuxerBase::Commit";
  if (!createdFile || committed) return 0;  // formats that write their own files
  int rc = 0;
  if (formatContext && formatContext->pb) {
    avio_flush(formatContext->pb);
    rc = formatContext->pb->error;
    avio_closep(&formatContext->pb);
  }
  if (rc < 0) {
    SetError(error, rc, kWhere);
    Discard();
    return rc;
  }
  std::string name = path;
  int e = RenameNoReplace(tempPath, name);
  for (int n = 2; e == EEXIST && nameTaken == MCNameTaken::NextFree && n < 10000; ++n) {
    name = NumberedName(path, n);
    e = RenameNoReplace(tempPath, name);
  }
  if (e != 0) {
    SetError(error, AVERROR(e), kWhere);
    Discard();
    return error.code;
  }
  path = name;
  committed = true;
  ReleaseLock();
  return 0;
}

BsfPtr MakeAnnexBFilter(const AVFormatContext* output, const AVCodecParameters* input, const AVStream* outStream) {
  if (output->oformat->flags & AVFMT_GLOBALHEADER) return nullptr;
  const char* name = input->codec_id == AV_CODEC_ID_H264   ? "h264_mp4toannexb"
                     : input->codec_id == AV_CODEC_ID_HEVC ? "hevc_mp4toannexb"
                                                           : nullptr;
  if (!name) return nullptr;
  const AVBitStreamFilter* f = av_bsf_get_by_name(name);
  AVBSFContext* ctx = nullptr;
  if (!f || av_bsf_alloc(f, &ctx) < 0) return nullptr;
  BsfPtr owned(ctx);
  if (avcodec_parameters_copy(ctx->par_in, input) < 0) return nullptr;
  ctx->time_base_in = outStream->time_base;
  if (av_bsf_init(ctx) < 0) return nullptr;
  return owned;
}
