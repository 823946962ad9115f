#pragma once
// One running Kelvora per user. The first instance holds a lock file named after "MUTEX_KELVORA"
// and the user id (the lock is released by the system when the process ends, even on a crash) and
// listens on a local socket of the same name; a later instance finds the lock taken, sends the
// 528-byte activation payload over the socket and ends. Files given to the later instance follow
// the payload in a frame of their own ("KVF1", the byte count, the absolute paths in UTF-8, each
// ended by a NUL): the first instance opens them.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace shell {

// Activation payload: code 32137, 260 zero UTF-16 units, 4 reserved zero bytes.
QByteArray MakeActivationPayload();
bool IsActivationPayload(const QByteArray& data);
// The frame of files that may follow the payload, and its reading: false unless data holds one
// whole frame of at most kMaxFilesFrameBytes.
constexpr int kMaxFilesFrameBytes = 4 << 20;
QByteArray MakeFilesFrame(const QStringList& paths);
bool ReadFilesFrame(const QByteArray& data, QStringList* paths);

class CSingleExeBack : public QObject {
  Q_OBJECT
 public:
  CSingleExeBack();
  ~CSingleExeBack() override;

  void SetMutexName(const QString& name) { mutexName_ = name; }
  void SetWindowTitle(const QString& title) { windowTitle_ = title; }
  void SetWaitTime(int ms) { waitMs_ = ms; }
  void SetBringToFront(bool on) { bringToFront_ = on; }

  // True when this process is the first instance (it now holds the guard).
  bool Check();
  // Later instance: sends the activation payload, and the files to open when there are any, to the
  // first one. False when none answered.
  bool SendActivation(const QStringList& files = {}) const;
  // First instance: called on the UI thread for every valid activation, with the files it brought.
  void OnActivation(std::function<void(const QStringList&)> handler) { onActivation_ = std::move(handler); }

  QString ServerName() const;

 private:
  QString mutexName_;
  QString windowTitle_;
  int waitMs_ = 120000;
  bool bringToFront_ = true;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
  std::function<void(const QStringList&)> onActivation_;
};

}  // namespace shell
