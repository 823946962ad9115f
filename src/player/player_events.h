#pragma once
// What the player tells its owner, from its own threads. The numbers are those the window passes on.
#include <functional>
#include <string>

namespace player {

constexpr int kEventError = 32770;     // text: what went wrong; the player has stopped reading
constexpr int kEventSeekDone = 32771;  // a seek (or the start of playback) shows its first picture
constexpr int kEventReady = 32772;     // streams are open; duration and video size are known

constexpr const char* kTextOpenFailed = "初始化播放器失败";
constexpr const char* kTextPlayerError = "播放器出错";

using PlayerEventFn = std::function<void(int event, const std::string& text)>;

}  // namespace player
