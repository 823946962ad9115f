#pragma once
// Small helpers shared by every test program: scratch folders, running tools, making fixtures.
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the build tree's test-tmp (or /tmp), removed when the object dies.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

struct CommandResult {
  int exitCode = -1;
  std::string out;  // stdout
  std::string err;  // stderr
};

// Runs argv (no shell) and collects its output. Arguments reach the program unchanged.
CommandResult Run(const std::vector<std::string>& argv, int timeoutSec = 300);

// Path of the kelvora-cli built with the tests (KELVORA_CLI in the environment).
std::string CliPath();

// Copies the video in to out (pictures untouched) with the track's display rotation set, as the
// mov muxer's "rotate" tag takes it (degrees).
bool MakeRotatedCopy(const std::string& in, const std::string& out, int degrees);

// Size of the first picture of a video as ffmpeg shows it (display rotation applied, as players do);
// false when nothing decodes.
bool ShownVideoSize(const std::string& path, int* width, int* height);

// Shell-quotes one argument for the rare test that needs a shell pipeline.
std::string ShellQuote(const std::string& s);

}  // namespace testsupport
