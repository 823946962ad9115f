#pragma once
// The program's well-known folders. Folder strings end with "/".
//
//   data folder          per-user data location + "Kelvora/" (KELVORA_DATA_DIR overrides it);
//                        holds the installation's "config.ini"
//   watermark pictures   data folder + "tqrx"; rendered overlays, named "PID-NUMBER.png" after the
//                        process that uses them; removed at exit, stale ones at start-up
//   temporary work       per-user cache + "Kelvora/tempShareDir/"; staging for network
//                        destinations; removed after a batch and at exit
#include <QString>

namespace shell {

QString DataFolder();
QString ConfigIniPath();  // data folder + "config.ini"
QString WatermarkPictureFolder();  // no trailing separator, like the name it is built from
QString TempWorkFolder();
// The start of a rendered overlay's name in the watermark picture folder: this process's id.
QString OverlayNamePrefix();
// Removes overlays left by processes that are gone (killed in an export): those whose owner no
// longer runs, and unowned ones older than this process. Those of running processes stay.
void ClearStaleOverlays();
QString ExecutableFolder();  // no trailing separator
QString CurrentDirectory();
QString DesktopFolder();  // the home folder when there is no desktop
QString SystemTempFolder();
QString DownloadsFolder();
QString VideosFolder();

}  // namespace shell
