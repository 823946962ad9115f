#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QtEndian>

#include <filesystem>
#include <fstream>

#include "shell/single_instance.h"
#include "shell/startup.h"
#include "test_support.h"
#include "ui_test_support.h"

namespace fs = std::filesystem;

namespace {

// A first instance started in a scratch folder of its own (data, guard and cache), up once its
// guard's socket exists (the lock file comes first).
struct FirstInstance {
  testsupport::ScratchDir dir;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  QProcess process;

  explicit FirstInstance(const char* name) : dir(name) {
    fs::create_directories(dir.path() / "data" / "Kelvora");
    std::ofstream(dir.file("data/Kelvora/config.ini")) << "[Kelvora]\n";
    fs::create_directories(dir.path() / "run");
    fs::permissions(dir.path() / "run", fs::perms::owner_all);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KELVORA_DATA_DIR", QString::fromStdString(dir.file("data/Kelvora")));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir.file("run")));
    env.insert("XDG_CACHE_HOME", QString::fromStdString(dir.file("cache")));
  }
  ~FirstInstance() {
    process.kill();
    process.waitForFinished(5000);
  }

  bool Start() {
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(KELVORA_APP_PATH, {});
    if (!process.waitForStarted(10000)) return false;
    return QTest::qWaitFor(
        [&] {
          return QDir(QString::fromStdString(dir.file("run")))
                     .entryList({"MUTEX_KELVORA-*"}, QDir::System | QDir::Files)
                     .size() >= 2;
        },
        20000);
  }

  // Waits until the log holds needle; returns the log as it was last read.
  QByteArray AwaitLog(const char* needle) {
    QByteArray log;
    QTest::qWaitFor(
        [&] {
          QFile file(QString::fromStdString(dir.file("data/Kelvora/kelvora.log")));
          log = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
          return log.contains(needle);
        },
        20000);
    return log;
  }
};

}  // namespace

TEST(Startup, IncompleteInstallationIsReportedAndStops) {
  uitest::App();
  testsupport::ScratchDir dir("install");
  uitest::ScriptedPresenter presenter;
  const QByteArray saved = qgetenv("KELVORA_DATA_DIR");
  const std::string data = dir.file("data/Kelvora");
  qputenv("KELVORA_DATA_DIR", QByteArray::fromStdString(data));

  presenter.tipAnswers = {shell::kTipNo, shell::kTipNo};
  EXPECT_FALSE(shell::CheckInstallation());  // no data folder
  fs::create_directories(data);
  EXPECT_FALSE(shell::CheckInstallation());  // folder without config.ini
  ASSERT_EQ(presenter.shown.size(), 2u);
  EXPECT_EQ(presenter.shown[1].title, "Kelvora");
  EXPECT_EQ(presenter.shown[1].lines, QStringList{"检测到程序不完整，请重新下载安装！"});
  EXPECT_EQ(presenter.shown[1].ok, "下载软件");
  EXPECT_EQ(presenter.shown[1].no, "取消");

  std::ofstream(data + "/config.ini") << "[Kelvora]\n";
  EXPECT_TRUE(shell::CheckInstallation());
  EXPECT_EQ(presenter.shown.size(), 2u);
  qputenv("KELVORA_DATA_DIR", saved);
}

// Two real processes: the second finds the first, asks it to come to the front and ends with 0.
TEST(Startup, SecondInstanceActivatesTheFirstAndExits) {
  uitest::App();
  FirstInstance first("instance");
  ASSERT_TRUE(first.Start());

  QProcess second;
  second.setProcessEnvironment(first.env);
  second.start(KELVORA_APP_PATH, {});
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);

  // The first instance writes it into its log file.
  const QByteArray log = first.AwaitLog("I kelvora.shell: activation received");
  EXPECT_TRUE(log.contains("I kelvora.shell: activation received")) << log.toStdString();
  EXPECT_TRUE(log.contains("Kelvora 2.0.0 starting; Qt ")) << log.toStdString();
  EXPECT_EQ(first.process.state(), QProcess::Running);
}

TEST(Startup, TheFilesFrameCarriesAnyPathAndRefusesBrokenOnes) {
  const QStringList paths = {QStringLiteral("/照片/a b.jpg"), QStringLiteral("/tmp/line\nbreak.png"),
                             QStringLiteral("/tmp/quote\"and'colon:.mp4")};
  const QByteArray frame = shell::MakeFilesFrame(paths);
  QStringList read;
  ASSERT_TRUE(shell::ReadFilesFrame(frame, &read));
  EXPECT_EQ(read, paths);
  ASSERT_TRUE(shell::ReadFilesFrame(shell::MakeFilesFrame({}), &read));
  EXPECT_TRUE(read.isEmpty());

  QByteArray badMagic = frame;
  badMagic[0] = 'X';
  QByteArray huge = frame;
  qToLittleEndian<quint32>(shell::kMaxFilesFrameBytes + 1, huge.data() + 4);
  QByteArray unended = shell::MakeFilesFrame({QStringLiteral("/a.jpg")});
  unended.chop(1);
  unended[4] = static_cast<char>(unended[4] - 1);  // a count that matches, without the last NUL
  for (const QByteArray& broken : {frame.left(frame.size() - 1), frame.left(6), badMagic, huge, unended})
    EXPECT_FALSE(shell::ReadFilesFrame(broken, &read)) << broken.toHex().toStdString();
}

TEST(Startup, ASecondInstanceHandsItsFilesToTheFirst) {
  uitest::App();
  FirstInstance first("instance-files");
  uitest::WritePhoto(first.dir.file("相册 a.png"), 64, 48);
  uitest::WritePhoto(first.dir.file("b.png"), 64, 48);
  ASSERT_TRUE(first.Start());

  // Given relative to its own working folder, as a file manager or a shell gives them.
  QProcess second;
  second.setProcessEnvironment(first.env);
  second.setWorkingDirectory(QString::fromStdString(first.dir.path().string()));
  second.start(KELVORA_APP_PATH, {QStringLiteral("相册 a.png"), QStringLiteral("b.png")});
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitCode(), 0);

  // The first instance asks which function to use (its log records the question).
  const QByteArray log = first.AwaitLog("请选择处理这些图片的功能");
  EXPECT_TRUE(log.contains("请选择处理这些图片的功能")) << log.toStdString();
  EXPECT_TRUE(log.contains("asked to open 2 files")) << log.toStdString();
}
