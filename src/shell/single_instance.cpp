/*
 * One process per user keeps a lock and listens on a local socket, while a later process hands
 * over its file list and leaves. SetMutexName must come before Check, since the lock and socket
 * paths are built from that name; when Check returns false, the caller can use SendActivation. On
 * the listening side each connection collects bytes in its own buffer until a whole message is in,
 * and the event loop then carries the file list to the OnActivation handler.
 */
#include "shell/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QtEndian>

#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/messages.h"

namespace shell {

namespace {
constexpr int kPayloadBytes = 528;
constexpr char kFilesMagic[] = "KVF1";
constexpr int kFrameHeadBytes = 8;  // the magic and the byte count
}

QByteArray MakeActivationPayload() {
  QByteArray data(kPayloadBytes, '\0');
  qToLittleEndian<quint32>(platform::kCopyDataActivate, data.data());
  return data;
}

bool IsActivationPayload(const QByteArray& data) {
  return data.size() >= 4 && qFromLittleEndian<quint32>(data.constData()) == platform::kCopyDataActivate;
}

// For "/a" and "/bc" the body is 3 + 4 = 7 bytes, so the count field holds 7 and the frame is 15
// bytes long: the count leaves out the head.
QByteArray MakeFilesFrame(const QStringList& paths) {
  QByteArray body;
  for (const QString& p : paths) body += p.toUtf8() + '\0';
  QByteArray frame(kFrameHeadBytes, '\0');
  std::memcpy(frame.data(), kFilesMagic, 4);
  qToLittleEndian<quint32>(static_cast<quint32>(body.size()), frame.data() + 4);
  return frame + body;
}

bool ReadFilesFrame(const QByteArray& data, QStringList* paths) {
  if (data.size() < kFrameHeadBytes || std::memcmp(data.constData(), kFilesMagic, 4) != 0) return false;
  const quint32 size = qFromLittleEndian<quint32>(data.constData() + 4);
  if (size > static_cast<quint32>(kMaxFilesFrameBytes) || data.size() - kFrameHeadBytes < static_cast<qsizetype>(size))
    return false;
  const QByteArray body = data.mid(kFrameHeadBytes, size);
  if (!body.isEmpty() && !body.endsWith('\0')) return false;
  paths->clear();
  for (const QByteArray& p : body.split('\0'))
    if (!p.isEmpty()) paths->append(QString::fromUtf8(p));
  return true;
}

CSingleExeBack::CSingleExeBack() = default;
CSingleExeBack::~CSingleExeBack() = default;

// Both the lock and the socket live in the user's runtime folder, so every user has their own.
QString CSingleExeBack::ServerName() const {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  // The temp folder can be shared between users; there the user id in the name keeps them apart.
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
  // Must be set before listen, which creates the socket with these access rights.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(ServerName());  // a stale socket of a crashed instance; we hold the lock
  server_->listen(ServerName());
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      // Read until the payload and, when files follow, their whole frame are in; a peer that sends
      // more than a frame may hold is cut off.
      auto buffer = std::make_shared<QByteArray>();
      // Both abort and disconnectFromServer below lead to this signal, and deleteLater frees the
      // socket only after the running handler has returned.
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        if (buffer->size() < kPayloadBytes) return;
        if (!IsActivationPayload(buffer->left(kPayloadBytes)) ||
            buffer->size() > kPayloadBytes + kFrameHeadBytes + kMaxFilesFrameBytes) {
          socket->abort();
          return;
        }
        const QByteArray rest = buffer->mid(kPayloadBytes);
        // ReadFilesFrame returns false for a bad frame as well as for an unfinished one, so a
        // wrong magic or an excessive count is caught here; otherwise the connection would go on
        // waiting for bytes that cannot make it valid.
        if (rest.size() >= kFrameHeadBytes && (std::memcmp(rest.constData(), kFilesMagic, 4) != 0 ||
                                               qFromLittleEndian<quint32>(rest.constData() + 4) > kMaxFilesFrameBytes)) {
          socket->abort();
          return;
        }
        QStringList files;
        if (!rest.isEmpty() && !ReadFilesFrame(rest, &files)) return;  // the frame is still coming
        socket->disconnectFromServer();
        if (bringToFront_ && onActivation_) onActivation_(files);
      });
    }
  });
  return true;
}

// Blocks for up to 2 seconds to connect and 2 more to write, without needing an event loop. True
// means that bytes were written to the socket, not that the first instance acted on them.
bool CSingleExeBack::SendActivation(const QStringList& files) const {
  QLocalSocket socket;
  socket.connectToServer(ServerName());
  if (!socket.waitForConnected(2000)) return false;
  socket.write(files.isEmpty() ? MakeActivationPayload() : MakeActivationPayload() + MakeFilesFrame(files));
  const bool ok = socket.waitForBytesWritten(2000);
  socket.disconnectFromServer();
  return ok;
}

}  // namespace shell
