// Kelvora desktop program.
#include <QApplication>

#include "shell/startup.h"

// Starts Qt and returns RunKelvora's result as the exit code.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return shell::RunKelvora(app);
}
