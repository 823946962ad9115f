#pragma once
// QuitSignals: turns SIGTERM, SIGINT and SIGHUP (a kill, Ctrl-C in a terminal, the end of the
// session) into a Qt signal on the UI thread, so the program can stop its work and end in order
// instead of dying with half-written outputs. The handler only writes the signal's number into a
// pipe (async-signal-safe); a socket notifier reads it on the UI thread.
//
// One instance at a time, made on the UI thread; its destructor puts the previous handlers back.
#include <QObject>

#include <csignal>
#include <memory>

class QSocketNotifier;

namespace shell {

class QuitSignals : public QObject {
  Q_OBJECT
 public:
  explicit QuitSignals(QObject* parent = nullptr);
  ~QuitSignals() override;
  // False when the pipe or a handler could not be set up (the signals then act as before).
  bool Installed() const { return installed_; }

 signals:
  // UI thread; once for each signal received.
  void QuitRequested(int signalNumber);

 private:
  void ReadPipe();

  bool installed_ = false;
  int pipe_[2] = {-1, -1};
  QSocketNotifier* notifier_ = nullptr;
  struct sigaction previous_[3] = {};
};

}  // namespace shell
