#pragma once
// Whether a destination lies on a network share. Writes to such a destination go through the
// temporary work folder first, so a slow or dropped connection never leaves a half-written
// picture behind on the share.
#include <QString>

namespace platform {

// The textual rule for Windows-style paths: after the first backslash comes a second backslash
// ("\\server\share") or, one character later, an ASCII digit.
bool IsNetworkPathText(const QString& path);

// True when the nearest existing folder of the path is on a network file system (NFS, CIFS/SMB,
// SMB2, AFS or a FUSE mount such as sshfs).
bool IsOnNetworkFileSystem(const QString& path);

// Either of the two above.
bool IsNetworkPath(const QString& path);

}  // namespace platform
