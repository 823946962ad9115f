#include "shell/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QtEndian>

#include <unistd.h>

#include "platform/messages.h"

namespace shell {

namespace {
constexpr int kPayloadBytes = 528;
}

QByteArray MakeActivationPayload() {
  QByteArray data(kPayloadBytes, '\0');
  qToLittleEndian<quint32>(platform::kCopyDataActivate, data.data());
  return data;
}

bool IsActivationPayload(const QByteArray& data) {
  return data.size() >= 4 && qFromLittleEndian<quint32>(data.constData()) == platform::kCopyDataActivate;
}

CSingleExeBack::CSingleExeBack() = default;
CSingleExeBack::~CSingleExeBack() = default;

// Both the lock and the socket live in the user's runtime folder, so every user has their own.
QString CSingleExeBack::ServerName() const {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  return QStringLiteral("%1/%2-%3").arg(dir, mutexName_).arg(getuid());
}

bool CSingleExeBack::Check() {
  lock_ = std::make_unique<QLockFile>(ServerName() + QStringLiteral(".lock"));
  lock_->setStaleLockTime(0);  // only a live process keeps it
  if (!lock_->tryLock(0)) {
    lock_.reset();
    return false;
  }
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(ServerName());  // a stale socket of a crashed instance; we hold the lock
  server_->listen(ServerName());
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->bytesAvailable() < kPayloadBytes) return;
        const QByteArray data = socket->read(kPayloadBytes);
        if (IsActivationPayload(data) && bringToFront_ && onActivation_) onActivation_();
        socket->disconnectFromServer();
      });
    }
  });
  return true;
}

bool CSingleExeBack::SendActivation() const {
  QLocalSocket socket;
  socket.connectToServer(ServerName());
  if (!socket.waitForConnected(2000)) return false;
  socket.write(MakeActivationPayload());
  const bool ok = socket.waitForBytesWritten(2000);
  socket.disconnectFromServer();
  return ok;
}

}  // namespace shell
