#pragma once
// ElidedLabel: one line of text cut to the label's own width, ending in "…" when cut, with the
// whole text in its tool tip. It cuts again whenever its width or font changes, so a layout may
// give it any width.
#include <QLabel>
#include <QString>

namespace pages {

class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ElidedLabel(const QString& full, QWidget* parent = nullptr);

  void SetFullText(const QString& full);
  const QString& FullText() const { return full_; }

  // Narrow: the layout decides the width, the text follows it.
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void Elide();

  QString full_;
};

}  // namespace pages
