#include "engine/mc_converter.h"

#include <filesystem>
#include <system_error>

#include "engine/hooks/cut_hook.h"
#include "engine/mc_state_context.h"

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
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp));
    }
    i += len;
  }
  return out;
}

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

void MCConverter::Reset() {
  context.reset();
  hook.reset();
}

MCErrorInfo MCConverter::GetLastError() const { return context ? context->error : MCErrorInfo{}; }

namespace {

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

int MCConverter::Cut(const std::string& inputPath, const std::string& outputPath, const MCConvertParam& p,
                     int maxFrames) {
  if (!(context && hook)) {
    Reset();
    param = p;
    context = std::make_unique<MCStateContext>(p, inputPath, outputPath);
    hook = std::make_unique<CutHook>(this, p.cutRanges, maxFrames);
    context->hook = hook.get();
    // Writing onto the input would destroy the source while it is read.
    std::error_code ec;
    if (std::filesystem::exists(outputPath, ec) && std::filesystem::equivalent(inputPath, outputPath, ec)) {
      SetError(context->error, AVERROR(EINVAL), "MCConverter::Cut");
      context->curState = kStateEnd;
      return context->error.code;
    }
  }
  int rc = context->Run();
  if (!context->error.text.empty() || (rc < 0 && context->running)) {
    // A failed job leaves no half-written file behind (only one this job created).
    if (context->muxer && context->muxer->CreatedFile()) {
      context->muxer->Close();
      std::error_code ec;
      std::filesystem::remove(outputPath, ec);
    }
  } else {
    ReportOutput(Utf8ToUtf16(inputPath), 100, 100);
  }
  return context->error.code;
}
