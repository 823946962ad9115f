// Kelvora desktop program entry point.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>

#include "shell/ui/app_style.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Kelvora");
  QApplication::setApplicationVersion("2.0.0");
  shell::ApplyAppStyle(app);

  QMainWindow window;
  window.setWindowTitle("Kelvora");
  window.setWindowIcon(QIcon(":/icons/kelvora.svg"));
  auto* label = new QLabel(QStringLiteral("Kelvora 水印工具"));
  label->setAlignment(Qt::AlignCenter);
  window.setCentralWidget(label);
  window.resize(1200, 780);
  window.show();
  return app.exec();
}
