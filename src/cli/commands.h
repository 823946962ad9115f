#pragma once
// Sub-commands of kelvora-cli. Each returns the process exit status:
// 0 every file succeeded, 1 some file failed, 2 usage error.

int RunProbe(int argc, char** argv);        // cmd_probe.cpp
int RunCut(int argc, char** argv);          // cmd_cut.cpp
int RunConvert(int argc, char** argv);      // cmd_convert.cpp
int RunReverse(int argc, char** argv);      // cmd_convert.cpp
int RunPadAudio(int argc, char** argv);     // cmd_convert.cpp
int RunMerge(int argc, char** argv);        // cmd_merge.cpp
int RunSegment(int argc, char** argv);      // cmd_segment.cpp
int RunTitle(int argc, char** argv);        // cmd_title.cpp
int RunPhotoAdd(int argc, char** argv);     // cmd_photo_add.cpp
int RunPhotoRemove(int argc, char** argv);  // cmd_photo_remove.cpp
int RunDetect(int argc, char** argv);       // cmd_detect.cpp
int RunVideoAdd(int argc, char** argv);     // cmd_video.cpp
int RunVideoRemove(int argc, char** argv);  // cmd_video.cpp
