#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

namespace quillmere {

// The source list's tooltips: a photo's path, then its size in pixels and on the disk, read from
// the file's header (ReadPhotoHeader) on a worker thread and kept, so that hovering never waits
// for the disk.
class PhotoTips : public QObject {
  Q_OBJECT

 public:
  explicit PhotoTips(QObject* parent = nullptr);
  ~PhotoTips() override;

  // The tooltip for path: with its sizes once they are known; until then with "Reading…", and the
  // header is read in the background (ready follows).
  QString Text(const QString& path);
  // The second line alone (empty until known).
  QString Facts(const QString& path) const { return facts_.value(path); }
  // Forgets what was read (the files may have changed).
  void Clear() { facts_.clear(); }

 signals:
  // The sizes of path are known now.
  void ready(const QString& path);

 private:
  QHash<QString, QString> facts_;
  QSet<QString> reading_;
  QThreadPool pool_;
};

}  // namespace quillmere
