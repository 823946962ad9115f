#pragma once
// SVideoTimeRange: the start and end time edits of the video pages, with "当前位置" beside each row
// to take the playhead. A page may show several sets of the edits (one per tab); all show the
// current file's setting, which the page keeps per file. A typed field is stored clamped at once
// and the whole setting is put in order at the next mouse-down on the page (MousePressed).
// UI thread only.
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/translated_text.h"
#include "services/file_list.h"
#include "video/video_wm_jobs.h"

class QLineEdit;
class QWidget;

namespace pages {

class SPageVideoMangage;

inline constexpr platform::UiText kTipEmptyRange{QT_TRANSLATE_NOOP("Kelvora", "开始时间不早于结束时间，该视频未导出")};
inline constexpr platform::UiText kTipFromPlayhead{QT_TRANSLATE_NOOP("Kelvora", "设为当前播放位置")};

struct TimeEditNames {
  const char* area;
  // Start hour, minute, second, end hour, minute, second.
  const char* edits[6];
  int firstId;
  int idStep;
  const char* nowButtons[2];  // start, end
};

class SVideoTimeRange : public QObject {
  Q_OBJECT
 public:
  // current: the current file's setting, null without one; video: where the duration and the
  // playhead come from.
  SVideoTimeRange(std::function<video::VideoTimeSetting*()> current, QObject* parent = nullptr);

  void SetVideo(SPageVideoMangage* video);
  // One more set of the edits, built into a new widget of parent.
  QWidget* AddEdits(QWidget* parent, const TimeEditNames& names);
  // Every set shows the current setting, each field with "%02d".
  void Refresh();
  // Puts the current setting in order and shows it.
  void Normalise();
  // A mouse-down on the page on w at global: a press away from the edits ends the editing and
  // puts the range in order; going from one edit to another is still typing and changes nothing.
  void MousePressed(QWidget* w, QPoint global);
  // The next file is shown: a typed change of the last one is not carried over.
  void ClearMark() { marked_ = false; }
  // Every set shows "00".
  void Clear();

  // A file's export range; false when it is empty (the start not before the end). An end left at
  // the whole-second duration or 00:00:00 runs to the real end of the file.
  static bool RangeOf(const video::VideoTimeSetting& time, const shell::FileItem& item, int64_t* startUs,
                      int64_t* endUs);

 signals:
  // The user changed the current file's range (typed or taken from the playhead).
  void Edited();

 private:
  void OnEdited(int field, const QString& text);
  void SetFromPlayhead(bool end);

  std::function<video::VideoTimeSetting*()> current_;
  QPointer<SPageVideoMangage> video_;
  std::vector<QWidget*> areas_;
  std::vector<QLineEdit*> edits_;  // six per set
  bool marked_ = false;
};

}  // namespace pages
