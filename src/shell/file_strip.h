#pragma once
// The horizontal file strip at the bottom of the function page: SListViewExHor lays the items out
// from left to right; SLVFileAdapter presents the file list's records (thumbnail, shortened title,
// format, size, progress) and carries out the removal of an item.
#include <QHash>
#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include "platform/messages.h"
#include "services/file_list.h"

namespace shell {

class SLVFileAdapter : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { kTitleRole = Qt::UserRole + 1, kFormatRole, kSizeRole, kProgressRole, kThumbRole };

  SLVFileAdapter(FileList& files, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // Re-reads the list (counts, thumbnails, progress).
  void Refresh();
  FileList& Files() const { return files_; }

 private:
  FileList& files_;
  int shownCount_ = 0;
};

class SListViewExHor : public QListView {
  Q_OBJECT
 public:
  static constexpr int kItemWidth = 267;
  static constexpr int kDivider = 10;
  static constexpr double kItemHeightOfWhole = 0.857;

  SListViewExHor(SLVFileAdapter* adapter, platform::IMessageSink* sink, QWidget* parent = nullptr);

  SLVFileAdapter* Adapter() const { return adapter_; }
  int CurrentRow() const;
  // Selects a row (-1 clears); emits SelectionChanging like a click.
  void SelectRow(int row, bool notify = true);
  // The removal of an item (the close button of position i).
  void RemoveItem(int i);
  // Texts the item view at position i shows, for tests and accessibility.
  QString TitleTextAt(int i) const;
  // The title as the card at position i was last painted (cut with "…" when it is too long).
  QString ShownTitleAt(int i) const { return shownTitles_.value(i); }

 signals:
  // The user is changing the selection to `row` (-1: nothing left).
  void SelectionChanging(int row);
  // The mouse left the strip.
  void MouseLeft();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  QRect CloseRect(const QRect& item) const;
  SLVFileAdapter* adapter_;
  platform::IMessageSink* sink_;
  int hoverRow_ = -1;
  mutable QHash<int, QString> shownTitles_;  // painted by the delegate
  friend class FileItemDelegate;
};

class FileItemDelegate : public QStyledItemDelegate {
 public:
  explicit FileItemDelegate(SListViewExHor* view) : QStyledItemDelegate(view), view_(view) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // A title cut to widthPx in font, ending in "…" when cut.
  static QString ShownTitle(const QString& title, const QFont& font, int widthPx);

 private:
  SListViewExHor* view_;
};

}  // namespace shell
