// Measures the preview player on one file, headless (SDL's dummy audio driver), for bench_player.sh:
//   bench_player play FILE SECONDS WIDTH HEIGHT   frames shown and dropped, audio-video offset, CPU, memory
//   bench_player seek FILE COUNT SEED             time from a seek to its first picture, per target
//   bench_player pause FILE SECONDS               CPU used while paused
//   bench_player close FILE                       time to close while playing, seeking and paused
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "player/player_session.h"

using namespace player;
using Clock = std::chrono::steady_clock;

namespace {

// User plus system time of the whole process, so the player's own threads are included. Callers
// subtract two readings.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A high-water mark since the process started, in kilobytes on Linux. It does not fall when memory
// is released, so reading it after the session is closed still gives the peak.
long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the place of a window: reports a fixed area and drops the pictures after counting them.
// The counter is atomic so that it can be polled while pictures arrive on another thread.
class CountingOutput : public IVideoOutput {
 public:
  CountingOutput(int w, int h) : w_(w), h_(h) {}
  void AreaSize(int* w, int* h) override {
    *w = w_;
    *h = h_;
  }
  void Present(std::shared_ptr<const VideoImage> image) override {
    if (image) presented++;
  }
  std::atomic<int64_t> presented{0};

 private:
  int w_, h_;
};

// The session is declared last on purpose. It is built after the counters, the mutex and the list
// that its callbacks use, and destroyed before them, so a late callback does not touch a dead
// member.
struct Run {
  CountingOutput output;
  std::atomic<int> seekDone{0};
  std::atomic<int> ready{0};
  std::mutex mutex;
  std::vector<std::pair<double, double>> shown;  // (seconds since start, offset seconds)
  Clock::time_point start = Clock::now();
  PlayerSession session;

  Run(int w, int h)
      : output(w, h), session(&output, [this](uint64_t, int event, const std::string& text) {
          if (event == kEventSeekDone) seekDone++;
          if (event == kEventReady) ready++;
          if (event == kEventError) std::fprintf(stderr, "player error: %s\n", text.c_str());
        }) {
    session.pictureShown = [this](double pts, double audio) {
      std::lock_guard<std::mutex> lock(mutex);
      // The offset is picture time minus audio time, so a positive value means the picture is
      // ahead. The lock pairs with the one in Play, which reads the list while the session is
      // still open.
      shown.emplace_back(Ms(Clock::now() - start) / 1000.0, pts - audio);
    };
  }
  // Polls about every 2 ms, which is also the resolution of the times measured through it. The
  // condition is tested once more after the deadline, so a change during the last sleep still
  // counts.
  bool WaitFor(const std::function<bool()>& pred, double seconds) {
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      if (pred()) return true;
      if (session.Player()) session.Player()->Position();  // as the page's timer does
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
  }
};

int Play(const std::string& file, double seconds, int w, int h) {
  Run run(w, h);
  double cpu0 = CpuSeconds();
  if (!run.session.Open(file)) return 1;
  // Ends early when the player is paused after having reported ready, otherwise after the given
  // time. Without the ready test, a pause before playback began could end the run at once.
  run.WaitFor([&] { return run.session.Player()->IsPaused() && run.ready.load(); }, seconds);
  double wall = Ms(Clock::now() - run.start) / 1000.0;
  double cpu = CpuSeconds() - cpu0;
  VideoContorl::Stats s = run.session.Player()->GetStats();
  std::vector<double> offsets;
  double signedSum = 0;
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    for (auto& [t, off] : run.shown) {
      // NaN has no place in an ordering and would upset the sort below, besides spoiling the sum.
      if (std::isnan(off)) continue;
      offsets.push_back(std::fabs(off));
      signedSum += off;
    }
  }
  std::sort(offsets.begin(), offsets.end());
  // The index is rounded down and stays below the size: 50 samples give index 47. This figure uses
  // absolute offsets while the mean keeps the sign, so +20 and -20 ms give a mean of 0 but a p95
  // of 20.
  double p95 = offsets.empty() ? NAN : offsets[static_cast<size_t>(offsets.size() * 0.95)] * 1000;
  run.session.Close();
  double mean = offsets.empty() ? NAN : signedSum / offsets.size() * 1000;
  std::printf(
      "wall_s=%.2f cpu_s=%.2f peak_kb=%ld shown=%lld dropped_early=%lld dropped_late=%lld "
      "dropped_after_1s=%lld av_p95_ms=%.1f av_mean_ms=%.1f\n",
      wall, cpu, PeakKb(), static_cast<long long>(s.shown), static_cast<long long>(s.droppedEarly),
      static_cast<long long>(s.droppedLate), static_cast<long long>(s.droppedAfterFirstSecond), p95, mean);
  return 0;
}

int Seek(const std::string& file, int count, unsigned seed) {
  Run run(960, 540);
  if (!run.session.Open(file)) return 1;
  // Opening is expected to yield a seek-done event of its own. Waiting for it here keeps it from
  // being credited to the first target.
  if (!run.WaitFor([&] { return run.seekDone.load() >= 1; }, 10)) return 1;
  int64_t duration = run.session.Player()->Duration();
  std::mt19937 rng(seed);
  for (int i = 0; i < count; ++i) {
    // Targets are in microseconds and stay clear of the last second: a 10 s file gives values
    // below 9000000. The lower limit of 1 avoids a modulo by zero on very short files, where the
    // target is then 0.
    int64_t target = static_cast<int64_t>(rng() % static_cast<uint64_t>(std::max<int64_t>(1, duration - 1000000)));
    // Read before the seek is requested, so that one finishing at once is still noticed.
    int done = run.seekDone.load();
    auto t0 = Clock::now();
    if (run.session.Player()->SeekTo(target) != 0) {
      std::printf("refused\n");
      continue;
    }
    run.WaitFor([&] { return run.seekDone.load() > done; }, 10);
    // Counting starts again once the seek is done, so pictures shown before that are not taken for
    // the new one. A wait that runs out still prints its line, with the time that passed.
    int64_t presented = run.output.presented.load();
    run.WaitFor([&] { return run.output.presented.load() > presented; }, 10);
    std::printf("target_s=%.3f first_picture_ms=%.1f\n", target / 1e6, Ms(Clock::now() - t0));
  }
  run.session.Close();
  return 0;
}

int Pause(const std::string& file, double seconds) {
  Run run(960, 540);
  if (!run.session.Open(file)) return 1;
  run.WaitFor([&] { return run.seekDone.load() >= 1; }, 10);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  run.session.Player()->TogglePause();
  // Lets work already under way settle before the first processor reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  double cpu0 = CpuSeconds();
  auto t0 = Clock::now();
  while (Ms(Clock::now() - t0) < seconds * 1000) {
    run.session.Player()->Position();  // the page's 50 ms timer keeps asking
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  double cpu = CpuSeconds() - cpu0;
  // A percentage of one core: 0.05 s of processor time over 5 s is 1%.
  std::printf("paused_cpu_percent=%.2f\n", cpu / seconds * 100);
  run.session.Close();
  return 0;
}

int CloseTimes(const std::string& file) {
  double worst = 0;
  // State 0 closes straight after opening, 1 after a second of playing, 2 right after a seek to
  // the middle is requested, 3 right after the pause toggle. Each uses a fresh session, so no
  // state carries over.
  for (int state = 0; state < 4; ++state) {
    Run run(960, 540);
    if (!run.session.Open(file)) return 1;
    if (state > 0) run.WaitFor([&] { return run.seekDone.load() >= 1; }, 10);
    if (state == 1) std::this_thread::sleep_for(std::chrono::seconds(1));
    if (state == 2) run.session.Player()->SeekTo(run.session.Player()->Duration() / 2);
    if (state == 3) run.session.Player()->TogglePause();
    auto t0 = Clock::now();
    run.session.Close();
    double ms = Ms(Clock::now() - t0);
    worst = std::max(worst, ms);
    std::printf("close_state=%d close_ms=%.1f\n", state, ms);
  }
  std::printf("close_worst_ms=%.1f\n", worst);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The last argument of 0 keeps a driver already set in the environment. It has to come before
  // any session is created, so that SDL sees it when audio starts.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "play" && argc == 6) return Play(argv[2], std::atof(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  if (mode == "seek" && argc == 5) return Seek(argv[2], std::atoi(argv[3]), static_cast<unsigned>(std::atoi(argv[4])));
  if (mode == "pause" && argc == 4) return Pause(argv[2], std::atof(argv[3]));
  if (mode == "close" && argc == 3) return CloseTimes(argv[2]);
  std::fprintf(stderr, "usage: bench_player play FILE SECONDS W H | seek FILE COUNT SEED | pause FILE SECONDS | close FILE\n");
  return 2;
}
