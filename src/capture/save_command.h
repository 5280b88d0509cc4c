// The save command: a picture of the page, as the user asks for it, written to a file.
// The page is captured on the window's thread; the file is written on a thread of its own
// so that the window stays alive and shows the progress. The captured picture is shared
// read-only with that thread, so nothing else can change it meanwhile.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class QWidget;

namespace orv {

class TPageCapture;
class TSavePictureDialog;

class TSaveCommand : public QObject {
  Q_OBJECT

 public:
  TSaveCommand(TPageCapture& capture, TSavePictureDialog& dialog, QObject* parent = nullptr);
  ~TSaveCommand() override;  // waits for a write in progress

  // The save as the user runs it: refuses an empty page, asks for the file name and type
  // (cancel ends it), sets `saveFormat` from the type, captures the page and starts writing
  // it under the name with the type's extension. Raises orv::Exception for what stops it
  // before the write starts (nothing has been touched then); the write's own end arrives
  // as Finished. A capture abandoned because the window closes ends it as a cancel does.
  void Execute(QWidget* dialogParent, uint8_t& saveFormat);

  // Writes a captured page in the background; Finished tells how it ended.
  void StartWrite(QImage page, uint8_t format, const std::string& outputName);
  bool Running() const { return FWriter != nullptr; }
  // What the picture of the last save is to be told with (the page never stood still),
  // empty if nothing.
  const std::string& Warning() const { return FWarning; }
  // Blocks until a write in progress has ended and reported.
  void WaitForWrite();

 signals:
  void Started(const QString& fileName, QSize size);
  // Rows written so far out of all rows.
  void Progress(int rowsDone, int rows);
  // `error` is empty when the file was written; `bytes` is its size then.
  void Finished(const QString& fileName, QSize size, qint64 bytes, const QString& error);

 private:
  void EndWrite();

  TPageCapture& FCapture;
  TSavePictureDialog& FDialog;
  std::unique_ptr<std::thread> FWriter;
  std::atomic<int> FRowsDone{0};
  std::atomic<bool> FWriteDone{false};
  int FRows = 0;
  std::string FWarning;
  QString FFileName;
  QSize FSize;
  std::string FError;
  QTimer FPoll;
};

}  // namespace orv
