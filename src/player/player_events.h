#pragma once
// What the player tells its owner, from its own threads. The numbers are those the window passes on.
#include <functional>
#include <string>

namespace player {

constexpr int kEventError = 32770;     // text: what went wrong; the player has stopped reading
constexpr int kEventSeekDone = 32771;  // a seek (or the start of playback) shows its first picture
constexpr int kEventReady = 32772;     // streams are open; duration and video size are known
// The file's data stops well before the duration its header states (a cut-off copy): playback
// stopped at the last picture there, and Duration() now gives that point. Once per file.
constexpr int kEventEndsEarly = 32773;
// No sound device could be opened: the file plays without sound. Once per file.
constexpr int kEventNoSound = 32774;

constexpr const char* kTextOpenFailed = "初始化播放器失败";
constexpr const char* kTextPlayerError = "播放器出错";
constexpr const char* kTextEndsEarly = "视频文件不完整，只能播放到这里";
constexpr const char* kTextNoSound = "没有可用的声音设备，视频将无声播放";

using PlayerEventFn = std::function<void(int event, const std::string& text)>;

}  // namespace player
