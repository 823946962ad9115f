#pragma once
// One running Kelvora per user. The first instance holds a lock file named after "MUTEX_KELVORA"
// and the user id (the lock is released by the system when the process ends, even on a crash) and
// listens on a local socket of the same name; a later instance finds the lock taken, sends the
// 528-byte activation payload over the socket and ends.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace shell {

// Activation payload: code 32137, 260 zero UTF-16 units, 4 reserved zero bytes.
QByteArray MakeActivationPayload();
bool IsActivationPayload(const QByteArray& data);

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
  // Later instance: sends the activation payload to the first one. False when none answered.
  bool SendActivation() const;
  // First instance: called on the UI thread for every valid activation.
  void OnActivation(std::function<void()> handler) { onActivation_ = std::move(handler); }

  QString ServerName() const;

 private:
  QString mutexName_;
  QString windowTitle_;
  int waitMs_ = 120000;
  bool bringToFront_ = true;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
  std::function<void()> onActivation_;
};

}  // namespace shell
