#pragma once
// SNineSquareButton: the nine-position picker of the add pages. A click picks one cell of a 3 x 3
// grid (row by row, 0 top-left, 8 bottom-right); the selected cell carries a marker.
#include <QPixmap>
#include <QWidget>

namespace pages {

// Event id the pages route the picker's change by.
inline constexpr int kEventNinePosChange = 30221023;

class SNineSquareButton : public QWidget {
  Q_OBJECT
 public:
  explicit SNineSquareButton(QWidget* parent = nullptr);

  int Cell() const { return cell_; }
  // Shows cell (0..8) as selected without raising NinePosChanged; other values are ignored.
  void SetCell(int cell);
  // Skin drawn centred in the selected cell (kept at its own size when smaller than the cell);
  // without one a plain marker fills the cell.
  void SetSelectedSkin(const QPixmap& skin);

  QSize sizeHint() const override { return {107, 107}; }

 signals:
  void NinePosChanged(int cell);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  int cell_ = 4;
  QPixmap selectedSkin_;
};

}  // namespace pages
