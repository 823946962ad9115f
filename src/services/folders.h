#pragma once
// The program's well-known folders. Folder strings end with "/".
//
//   data folder          per-user data location + "Kelvora/" (KELVORA_DATA_DIR overrides it);
//                        holds the installation's "config.ini"
//   watermark pictures   data folder + "tqrx"; rendered overlays; removed at exit
//   temporary work       per-user cache + "Kelvora/tempShareDir/"; staging for network
//                        destinations; removed after a batch and at exit
#include <QString>

namespace shell {

QString DataFolder();
QString ConfigIniPath();  // data folder + "config.ini"
QString WatermarkPictureFolder();  // no trailing separator, like the name it is built from
QString TempWorkFolder();
QString ExecutableFolder();  // no trailing separator
QString CurrentDirectory();
QString DesktopFolder();  // the home folder when there is no desktop
QString SystemTempFolder();
QString DownloadsFolder();
QString VideosFolder();

}  // namespace shell
