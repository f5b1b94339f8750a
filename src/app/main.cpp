// Quillmere's window program: every argument is a source file or folder to list.
#include <QApplication>
#include <QIcon>
#include <csignal>

#include "batch/Memory.h"
#include "ui/Unit1.h"
#include "ui/Wording.h"

int main(int argc, char* argv[]) {
  // A write beyond the file size limit (ulimit -f) then fails with its reason ("File too large")
  // instead of killing the program in the middle of a run.
  std::signal(SIGXFSZ, SIG_IGN);
  QApplication application(argc, argv);
  quillmere::InstallTranslations(application);
  quillmere::KeepMemoryBetweenPhotos();
  QApplication::setApplicationName("Quillmere");
  QApplication::setDesktopFileName("io.github.quillmere.Quillmere");
  QApplication::setWindowIcon(QIcon(":/io.github.quillmere.Quillmere.svg"));

  QStringList paths = QApplication::arguments();
  paths.removeFirst();  // the program's own path
  quillmere::TForm1 Form1(paths);
  Form1.show();
  return QApplication::exec();
}
