# Most of a file's compile time goes to the same toolkit and standard headers; each target parses
# them once. KELVORA_PCH=OFF builds without (to check that every file includes what it uses).
option(KELVORA_PCH "Precompile the headers every library and test program includes" ON)

set(KELVORA_PCH_STD <algorithm> <filesystem> <functional> <memory> <mutex> <string> <vector>)
set(KELVORA_PCH_QT_CORE <QDir> <QFile> <QFileInfo> <QImage> <QString> <QStringList>)
set(KELVORA_PCH_QT_WIDGETS <QApplication> <QHBoxLayout> <QLabel> <QMouseEvent> <QPainter> <QPointer>
    <QPushButton> <QTimer> <QVBoxLayout> <QWidget>)

# kelvora_pch(TARGET HEADER...): the standard headers and the ones given.
function(kelvora_pch target)
  if(KELVORA_PCH AND TARGET ${target})
    target_precompile_headers(${target} PRIVATE ${KELVORA_PCH_STD} ${ARGN})
  endif()
endfunction()
