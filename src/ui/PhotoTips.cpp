#include "ui/PhotoTips.h"

#include <QFile>
#include <QLocale>
#include <QMetaObject>
#include <exception>

#include "imaging/common/Errors.h"
#include "sources/PhotoHeader.h"
#include "ui/Wording.h"

namespace quillmere {

PhotoTips::PhotoTips(QObject* parent) : QObject(parent) { pool_.setMaxThreadCount(1); }

PhotoTips::~PhotoTips() {
  pool_.clear();
  pool_.waitForDone();
}

QString PhotoTips::Text(const QString& path) {
  const auto known = facts_.constFind(path);
  if (known != facts_.constEnd()) return path + '\n' + *known;
  if (!reading_.contains(path)) {
    reading_.insert(path);
    pool_.start([this, path] {
      QString facts;
      try {
        const PhotoHeader header = ReadPhotoHeader(QFile::encodeName(path).toStdString());
        facts = tr("%1 × %2 pixels, %3")
                    .arg(header.width)
                    .arg(header.height)
                    .arg(QLocale().formattedDataSize(static_cast<qint64>(header.bytes), 1, QLocale::DataSizeSIFormat));
      } catch (const Error& error) {
        facts = error.Reason().empty() ? Worded(error.What())
                                       : Worded(error.What()) + " (" + QString::fromUtf8(error.Reason()) + ')';
      } catch (const std::exception& error) {
        facts = QString::fromUtf8(error.what());
      }
      QMetaObject::invokeMethod(this, [this, path, facts] {
        reading_.remove(path);
        facts_.insert(path, facts);
        emit ready(path);
      }, Qt::QueuedConnection);
    });
  }
  return path + '\n' + tr("Reading…");
}

}  // namespace quillmere
