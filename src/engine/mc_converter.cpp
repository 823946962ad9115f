/*
 * Turns every operation of the converter into a JobFraming and a factory for its hook, and hands
 * both to RunJob, which builds the machine, runs it, and then either removes what the job created
 * or reports 100 %. Merge does more beforehand: it probes its inputs and has a second MCConverter
 * add silence where sound is lacking. An operation refused before RunJob still builds a context,
 * because GetLastError reads the error from there. Context and hook outlive the job, so the error
 * and the output name can be asked for until Reset.
 */
#include "engine/mc_converter.h"

#include <filesystem>
#include <system_error>

#include "engine/hooks/convert_hook.h"
#include "engine/hooks/cut_hook.h"
#include "engine/hooks/merge_hook.h"
#include "engine/hooks/pad_audio_convert_hook.h"
#include "engine/hooks/segment_hook.h"
#include "engine/hooks/title_page_hook.h"
#include "engine/hooks/up_end_hook.h"
#include "engine/mc_state_context.h"
#include "engine/media_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

// The lead byte gives the sequence length. A broken sequence yields one U+FFFD and consumes one
// byte only, so decoding picks up again at the next byte: E4 B8 41 gives U+FFFD, U+FFFD, 'A'.
std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    int len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c >> 4) == 0xE) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c >> 3) == 0x1E) {
      len = 4;
      cp = c & 0x07;
    } else {
      len = 0;
    }
    if (len > 1) {
      // Checked before the continuation bytes are read, since a sequence can be cut off by the end
      // of the string.
      bool ok = i + len <= s.size();
      for (int k = 1; ok && k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc >> 6) != 0x2) ok = false;
        else cp = (cp << 6) | (cc & 0x3F);
      }
      if (!ok) {
        cp = 0xFFFD;
        len = 1;
      }
    } else if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
    // Code points above the 16-bit range need a surrogate pair: U+1F600 less 0x10000 is 0xF600,
    // which splits into D83D and DE00.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      // Four-byte sequences can carry values up to 0x1FFFFF; those beyond U+10FFFF have no UTF-16
      // form.
      out.push_back(static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp));
    }
    i += len;
  }
  return out;
}

// Joins surrogate pairs before encoding: D83D DE00 becomes U+1F600 and then F0 9F 98 80. A
// surrogate without its partner becomes U+FFFD, because UTF-8 has no form for it.
std::string Utf16ToUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

MCConverter::MCConverter() = default;

MCConverter::~MCConverter() { Reset(); }

// The context goes first because it holds a bare pointer to the hook. With both gone, the next
// RunJob builds a new machine.
void MCConverter::Reset() {
  context.reset();
  hook.reset();
}

MCErrorInfo MCConverter::GetLastError() const { return context ? context->error : MCErrorInfo{}; }

// Asks the muxer and not the caller's argument, because the name can change while the job runs.
// Empty for a failed, stopped or unfinished job.
std::string MCConverter::FinalOutputPath() const {
  if (!context || context->curState != kStateEnd || !context->error.text.empty() || !context->muxer) return {};
  return context->muxer->path;
}

namespace {

// Compares fractions, not counts, so a changed total is handled: after 50 of 100, a report of 40
// of 100 is dropped and 120 of 200 passes. Equal fractions pass too. A total of 0 counts as
// fraction 0, which avoids the division.
void Report(IProgressHandler* handler, bool running, const std::u16string& displayName, const std::u16string& name,
            int64_t done, int64_t total, int64_t& lastDone, int64_t& lastTotal, bool output) {
  if (!handler || !running) return;
  double now = total != 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
  double last = lastTotal != 0 ? static_cast<double>(lastDone) / static_cast<double>(lastTotal) : 0.0;
  if (now < last) return;
  lastDone = done;
  lastTotal = total;
  const std::u16string& n = displayName.empty() ? name : displayName;
  if (output) handler->OnOutputProgress(n, done, total);
  else handler->OnInputProgress(n, done, total);
}

}  // namespace

void MCConverter::ReportInput(const std::u16string& name, int64_t done, int64_t total) {
  Report(progressHandler, running.load(), displayName, name, done, total, lastInDone, lastInTotal, false);
}

void MCConverter::ReportOutput(const std::u16string& name, int64_t done, int64_t total) {
  Report(progressHandler, running.load(), displayName, name, done, total, lastOutDone, lastOutTotal, true);
}

namespace {

// Sends the process's standard output to a log file for the duration of a job.
class StdoutRedirect {
 public:
  // With no path, or when the file cannot be opened, standard output stays as it was and the job
  // still runs.
  explicit StdoutRedirect(const char* path) {
    if (!path || !*path) return;
    // Text buffered before the job must reach the old destination, not the log.
    std::fflush(stdout);
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    saved_ = ::dup(STDOUT_FILENO);
    // Redirects only when the old descriptor could be saved; otherwise there would be no way back.
    if (saved_ >= 0) ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~StdoutRedirect() {
    if (saved_ < 0) return;
    // The job's last buffered lines still belong in the log, so they are flushed before the switch
    // back.
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  // A copy would restore and close the same saved descriptor twice.
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;

 private:
  // Copy of the original standard output; -1 means nothing was redirected and the destructor has
  // nothing to do.
  int saved_ = -1;
};

}  // namespace

// When a context and a hook are both still there, they are run again as they stand, and p, both
// paths and makeHook are ignored. A caller who wants a new job on the same object therefore calls
// Reset first. A context without a hook, as an early refusal leaves it, does not count as a
// machine and is replaced.
int MCConverter::RunJob(const std::string& inputPath, const std::string& outputPath, const MCConvertParam& p,
                        const std::function<std::unique_ptr<IStateMachineHook>()>& makeHook, const JobFraming& framing) {
  // Lives until the function returns, so the failure text printed further down goes to the log as
  // well.
  StdoutRedirect log(framing.logPath);
  if (!(context && hook)) {
    Reset();
    param = p;
    context = std::make_unique<MCStateContext>(p, inputPath, outputPath, framing.padAudio);
    hook = makeHook();
    context->hook = hook.get();
    // Writing onto the input would destroy the source while it is read.
    std::error_code ec;
    // Equivalence is judged by file identity, so another spelling of the path or a link to the
    // input is caught. Segment passes an empty output path, for which exists is false and the
    // check is passed over.
    if (std::filesystem::exists(outputPath, ec) && std::filesystem::equivalent(inputPath, outputPath, ec)) {
      SetError(context->error, AVERROR(EINVAL), "MCConverter::RunJob");
      context->curState = kStateEnd;
      return context->error.code;
    }
  }
  int rc = context->Run();
  // A stop that arrives after the machine has reached its end does not count, because the output
  // is complete by then.
  bool stopped = !context->running && context->curState != kStateEnd;
  if (!context->error.text.empty() || rc < 0 || stopped) {
    // A failed or stopped job leaves nothing it created: an output without trailer does not play.
    std::error_code ec;
    // There is no muxer yet when the job failed while opening its input.
    if (context->muxer) context->muxer->Discard();
    // The context knows only its current muxer; files completed earlier in the same job are named
    // by the hook.
    for (const auto& f : hook->FinishedFiles()) std::filesystem::remove(f, ec);
    if (framing.printError && !context->error.text.empty())
      std::printf("%s\n%s\n", context->error.text.c_str(), context->error.where.c_str());
  } else {
    ReportOutput(Utf8ToUtf16(framing.doneName), 100, 100);
  }
  // The code alone does not tell a stop from success: a stop that recorded no error gives 0 here,
  // while FinalOutputPath is empty.
  return context->error.code;
}

int MCConverter::Cut(const std::string& inputPath, const std::string& outputPath, const MCConvertParam& p,
                     int maxFrames) {
  JobFraming f;
  f.doneName = inputPath;
  // The factory may capture by reference because RunJob calls it, if at all, before returning. The
  // other operations rely on this too.
  return RunJob(inputPath, outputPath, p, [&] { return std::make_unique<CutHook>(this, p.cutRanges, maxFrames); }, f);
}

int MCConverter::Convert(const std::string& inputPath, const std::string& outputPath, const MCConvertParam& p,
                         const char* logPath) {
  JobFraming f;
  f.printError = true;
  f.doneName = inputPath;
  f.logPath = logPath;
  // The return type is spelled out because the two branches make different hook types.
  return RunJob(inputPath, outputPath, p, [&]() -> std::unique_ptr<IStateMachineHook> {
    if (p.video.reverse) return std::make_unique<UpEndHook>(this);
    return std::make_unique<ConvertHook>(this);
  }, f);
}

// Works in passes: refuse an output that is one of the inputs, probe every input, pad the silent
// ones, then run the job on joined. That list has the size and order of inputs, with padded copies
// put in place, so firstIndex fits both.
int MCConverter::Merge(const std::vector<std::string>& inputs, const std::string& outputPath, const MCConvertParam& p,
                       int firstIndex, const char* logPath) {
  if (inputs.empty()) return 0;
  // An index outside the list falls back to the first input, which keeps joined[firstIndex] within
  // bounds.
  if (firstIndex < 0 || firstIndex >= static_cast<int>(inputs.size())) firstIndex = 0;
  // Writing onto any of the inputs would destroy it while it is read.
  std::error_code ec;
  for (const auto& in : inputs) {
    if (std::filesystem::exists(outputPath, ec) && std::filesystem::equivalent(in, outputPath, ec)) {
      // Drops the old hook too, so a later job does not mistake this context, made only to carry
      // the error, for a machine to continue.
      Reset();
      context = std::make_unique<MCStateContext>(p, in, outputPath);
      SetError(context->error, AVERROR(EINVAL), "MCConverter::Merge");
      return context->error.code;
    }
  }
  // The output has the streams of the input it is built on. An input without a picture would
  // lose it (or every later picture), so it is refused; an input without sound gets silence of its
  // length when any other has sound (as pad-audio makes), so no sound is lost and the inputs after
  // it keep sound and picture together.
  std::vector<bool> hasAudio(inputs.size(), true);
  // Stays false when no input has sound, and then nothing is padded. For sound, none, sound only
  // the second input is; for none, none no input is.
  bool anyAudio = false;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!std::filesystem::is_regular_file(inputs[i], ec)) continue;  // the job says what is wrong with it
    MCMediaProbe probe;
    const auto info = probe.Open(inputs[i]);
    // An input that cannot be probed keeps hasAudio true, so it is not padded and goes into the
    // job unchanged.
    if (!info) continue;
    if (!info->hasVideo) {
      Reset();
      context = std::make_unique<MCStateContext>(p, inputs[i], outputPath);
      SetError(context->error, AVERROR_STREAM_NOT_FOUND, "MCConverter::Merge");
      // Set after SetError, which would overwrite it with the general text for the code.
      context->error.text = "没有视频画面，不能合并";
      context->error.file = inputs[i];
      return context->error.code;
    }
    hasAudio[i] = info->hasAudio;
    anyAudio = anyAudio || info->hasAudio;
  }
  std::vector<std::string> joined = inputs;
  std::vector<std::string> padded;  // temporary copies with silence, removed whatever happens
  // Holds a reference, so names added later are covered. It is destroyed only after the returned
  // RunJob call has finished reading the copies.
  struct Remover {
    std::vector<std::string>& files;
    ~Remover() {
      std::error_code e;
      for (const auto& f : files) std::filesystem::remove(f, e);
    }
  } remover{padded};
  for (size_t i = 0; anyAudio && i < inputs.size(); ++i) {
    if (hasAudio[i]) continue;
    // Stop sets the flag of this converter and not that of pad, so it is looked at here before
    // each input is padded.
    if (!running.load()) {  // stopped while an earlier input was padded: nothing is written
      Reset();
      context = std::make_unique<MCStateContext>(p, inputs[i], outputPath);
      SetError(context->error, AVERROR_EXIT, "MCConverter::Merge");
      return context->error.code;
    }
    // MP4 keeps the picture at the start of the silence (Matroska moves it by the encoder's delay);
    // Matroska takes any picture MP4 does not.
    int rc = 0;
    MCConverter pad;
    for (const char* pattern : {"kelvora-merge-XXXXXX.mp4", "kelvora-merge-XXXXXX.mkv"}) {
      std::string temporary = (std::filesystem::temp_directory_path(ec) / pattern).string();
      // The 4 is the length of the suffix, the same for both patterns. The six X are replaced
      // inside the string itself.
      const int fd = ::mkostemps(temporary.data(), 4, O_CLOEXEC);
      if (fd < 0) {
        rc = AVERROR(errno);
        continue;
      }
      ::close(fd);
      std::filesystem::remove(temporary, ec);  // the name stays ours; the job creates the file
      padded.push_back(temporary);
      rc = pad.PadAudio(inputs[i], temporary, 0);
      if (rc == 0) {
        joined[i] = temporary;
        break;
      }
    }
    if (rc != 0) {
      Reset();
      context = std::make_unique<MCStateContext>(p, inputs[i], outputPath);
      // Copied because pad ends with this iteration.
      context->error = pad.GetLastError();
      // Without an error in pad the failure came from creating the temporary name, and rc holds
      // its errno.
      if (context->error.code == 0) SetError(context->error, rc, "MCConverter::Merge");
      // Names the caller's own file instead of the temporary copy.
      context->error.file = inputs[i];
      return context->error.code;
    }
  }
  JobFraming f;
  f.printError = true;
  f.doneName = inputs.back();
  f.logPath = logPath;
  return RunJob(joined[firstIndex], outputPath, p,
                [&] { return std::make_unique<MergeHook>(this, joined, firstIndex); }, f);
}

// Start and end follow each other without a separator: "/in/clip.mp4" in "/out" from 0 to 1500000
// gives "/out/clip01500000.mp4". An empty folder gives a relative name.
bool DefaultSegmentName(std::string& out, const MCConverter&, const std::string& inputPath,
                        const std::string& outputFolder, int64_t startUs, int64_t endUs, const std::string& extension) {
  std::filesystem::path in(inputPath);
  std::string base = in.stem().string();
  if (base.empty()) base = in.filename().string();
  std::string folder = outputFolder;
  if (!folder.empty() && folder.back() != std::filesystem::path::preferred_separator) folder += '/';
  char name[512];
  int n = std::snprintf(name, sizeof(name), "%s%s%lld%lld.%s", folder.c_str(), base.c_str(),
                        static_cast<long long>(startUs), static_cast<long long>(endUs), extension.c_str());
  // snprintf returns the length it needed, so 512 or more means the name was cut. out is left
  // untouched then.
  if (n < 0 || n >= static_cast<int>(sizeof(name))) return false;
  out = name;
  return true;
}

// The hook gets a pointer to segmentOutputs, so the list belongs to this object and is emptied
// before each call.
int MCConverter::Segment(const std::string& inputPath, const std::string& outputFolder, const char* extension,
                         const MCConvertParam& p, SegmentNameFunction nameFunction) {
  std::string ext = extension && *extension ? extension : "mp4";
  SegmentNameFunction name = nameFunction ? nameFunction : DefaultSegmentName;
  segmentOutputs.clear();
  JobFraming f;
  f.doneName = inputPath;
  auto make = [&]() -> std::unique_ptr<IStateMachineHook> {
    return std::make_unique<SegMentHook>(this, p, inputPath, outputFolder, ext, name, &segmentOutputs);
  };
  // The first output is named by the hook before StateInit runs.
  return RunJob(inputPath, std::string(), p, make, f);
}

// RunJob compares the output with the input only, so the title picture, a second file being read,
// is checked here.
int MCConverter::AddTitlePage(const std::string& inputPath, const std::string& outputPath, const MCConvertParam& p) {
  std::error_code ec;
  if (std::filesystem::exists(outputPath, ec) && !p.titlePage.titleSource.empty() &&
      std::filesystem::equivalent(p.titlePage.titleSource, outputPath, ec)) {
    Reset();
    context = std::make_unique<MCStateContext>(p, inputPath, outputPath);
    SetError(context->error, AVERROR(EINVAL), "MCConverter::AddTitlePage");
    return context->error.code;
  }
  JobFraming f;
  f.doneName = inputPath;
  return RunJob(inputPath, outputPath, p, [&] { return std::make_unique<TitlePageHook>(this); }, f);
}

int MCConverter::PadAudio(const std::string& inputPath, const std::string& outputPath, int progressInterval) {
  JobFraming f;
  // Makes the context start with StateInitPadAudio in place of StateInit.
  f.padAudio = true;
  f.printError = true;
  f.doneName = inputPath;
  MCConvertParam p;
  p.enableAudio = true;
  p.progressInterval = progressInterval;
  return RunJob(inputPath, outputPath, p, [&] { return std::make_unique<PadAudioConvertHook>(this); }, f);
}
