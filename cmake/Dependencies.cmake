# Every dependency comes from Debian's packages (scripts/kelvora.sh installs them).
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libavfilter libswscale libswresample libavdevice)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Concurrent)
if(KELVORA_BUILD_UI OR KELVORA_BUILD_TESTS)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Network Test)
endif()
if(KELVORA_BUILD_UI)
  find_package(Qt6 REQUIRED COMPONENTS LinguistTools)  # lupdate and lrelease for the English catalogue
endif()
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs photo xphoto video calib3d)
pkg_check_modules(SDL2 IMPORTED_TARGET sdl2)
pkg_check_modules(LIBASS IMPORTED_TARGET libass)
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
find_package(Threads REQUIRED)
if(KELVORA_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
