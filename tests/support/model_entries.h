#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

namespace tolvane::test {

// What a name in a model folder can be: a file with something in it, an empty file (as a download
// or a copy cut short leaves), a symbolic link to a file with something in it or to nothing, or a
// folder.
enum class ModelEntry { file, emptyFile, linkToFile, danglingLink, folder };

inline const char* describe(ModelEntry entry) {
  switch (entry) {
    case ModelEntry::file:
      return "a file";
    case ModelEntry::emptyFile:
      return "an empty file";
    case ModelEntry::linkToFile:
      return "a link to a file";
    case ModelEntry::danglingLink:
      return "a link to nothing";
    case ModelEntry::folder:
      return "a folder";
  }
  return "?";
}

// Makes `path` the entry, in place of whatever is there. A link leads into `elsewhere`: to a file
// of the same name there, made for it, or to a name under "missing/" that is never made.
inline ::testing::AssertionResult makeModelEntry(const QString& path, ModelEntry entry,
                                                 const QString& elsewhere) {
  const auto write = [](const QString& file, const QByteArray& content) {
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    return out.open(QIODevice::WriteOnly) && out.write(content) == content.size();
  };
  const QString name = QFileInfo(path).fileName();
  QFile::remove(path);
  QDir(path).removeRecursively();
  QDir().mkpath(QFileInfo(path).path());
  bool made = false;
  switch (entry) {
    case ModelEntry::file:
      made = write(path, "x");
      break;
    case ModelEntry::emptyFile:
      made = write(path, "");
      break;
    case ModelEntry::linkToFile:
      made = write(elsewhere + "/" + name, "x") && QFile::link(elsewhere + "/" + name, path);
      break;
    case ModelEntry::danglingLink:
      made = QFile::link(elsewhere + "/missing/" + name, path);
      break;
    case ModelEntry::folder:
      made = QDir().mkpath(path);
      break;
  }
  if (made) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "could not make " << path.toStdString() << " " << describe(entry);
}

}  // namespace tolvane::test
