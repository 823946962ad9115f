#pragma once
// BusyCue: the small "正在加载…" badge a page lays over an area while work it waits for runs on
// a worker. It appears only once the wait has lasted kBusyCueDelayMs, so quick work shows no
// flash, and it animates while shown so the user sees the program is alive. UI thread only.
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "platform/translated_text.h"

namespace pages {

inline constexpr platform::UiText kBusyLoading{QT_TRANSLATE_NOOP("Kelvora", "正在加载")};
inline constexpr platform::UiText kBusyWorking{QT_TRANSLATE_NOOP("Kelvora", "正在处理")};

class BusyCue : public QLabel {
  Q_OBJECT
 public:
  // Waits shorter than this show nothing.
  static constexpr int kBusyCueDelayMs = 300;

  // The cue centres itself over `area` (its parent).
  explicit BusyCue(QWidget* area);

  // A wait began: the cue shows `text` (with moving dots) once it has lasted the delay. Begin
  // again while waiting keeps the running delay.
  void Begin(const QString& text = kBusyLoading);
  // The wait ended: hidden at once.
  void End();
  bool Waiting() const { return waiting_; }

  // Tests see the cue without waiting for the delay.
  static void SetDelayMsForTests(int ms);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void Appear();
  void Step();
  void Place();

  QTimer delay_;
  QTimer dots_;
  QString text_;
  int step_ = 0;
  bool waiting_ = false;
};

}  // namespace pages
