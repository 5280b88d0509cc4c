// The save command: a picture of the page, as the user asks for it, written to a file.
// The dialog opens without a loop of its own and the page is captured by a coroutine on
// the window's thread; the file is written on a thread of its own. So the window stays
// alive throughout and shows the progress. The captured picture is shared read-only with
// the writing thread, so nothing else can change it meanwhile.
#pragma once

#include <qcoro/qcorotask.h>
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
#include <vector>

#include "capture/save_rules.h"

class QWidget;

namespace orv {

class TPageCapture;
class TSavePictureDialog;

class TSaveCommand : public QObject {
  Q_OBJECT

 public:
  TSaveCommand(TPageCapture& capture, TSavePictureDialog& dialog, QObject* parent = nullptr);
  ~TSaveCommand() override;  // waits for a write in progress

  // The save as the user runs it: refuses an empty page at once (raises orv::Exception),
  // opens the dialog for the file name and type and returns. Then, once the name is
  // confirmed, sets `saveFormat` (which must outlive the save) from the type, captures the
  // page and starts writing it under the name with the type's extension. CaptureEnded
  // tells how the part before the write ended (a cancel, a capture abandoned because the
  // window closes, and a write started say nothing); the write's own end arrives as
  // Finished.
  // A world file or a GeoTIFF needs the page's place as a "lat,lon" pair: another place
  // raises orv::Exception before the dialog opens.
  void Execute(QWidget* dialogParent, uint8_t& saveFormat);

  // What the saves from now on write besides the picture, and where their page lies: it
  // shows `place` at its centre at `zoom` (what the page was asked for).
  void SetExtras(const TSaveExtras& extras, std::string place, int32_t zoom);

  // Writes a captured page in the background, the picture first and then the files the
  // extras ask for, all from the same pixels; Finished tells how it ended.
  void StartWrite(QImage page, uint8_t format, const std::string& outputName);
  // A save is under way: its dialog is open, its page is being captured or written.
  bool Running() const { return FAsking || FCapturing || FWriter != nullptr; }
  // What the picture of the last save is to be told with (the page never stood still),
  // empty if nothing.
  const std::string& Warning() const { return FWarning; }
  // Blocks until a write in progress has ended and reported.
  void WaitForWrite();

 signals:
  // Nothing was written, for the reason `error` (empty: cancelled, abandoned), or the
  // write has started (Started came first).
  void CaptureEnded(const QString& error);
  void Started(const QString& fileName, QSize size);
  // Rows written so far out of all rows.
  void Progress(int rowsDone, int rows);
  // `error` is empty when the file was written; `bytes` is its size then.
  void Finished(const QString& fileName, QSize size, qint64 bytes, const QString& error);

 private:
  void EndWrite();
  // On the writer's thread: the files one after the other, the error (if any) in FError.
  void WriteFiles(const QImage& page, const std::vector<TPictureFiles>& files);
  void DialogClosed(bool accepted);
  QCoro::Task<> CaptureAndWrite(uint8_t format, std::string outputName);
  // The captured page (null: none) to the writer; the message when there is nothing to write.
  QString StartWriteOf(QImage page, uint8_t format, const std::string& outputName);

  TPageCapture& FCapture;
  TSavePictureDialog& FDialog;
  uint8_t* FSaveFormat = nullptr;  // the caller's, set from the confirmed file type
  TSaveExtras FExtras;
  std::string FPlace;
  int32_t FZoom = 0;
  bool FAsking = false;
  bool FCapturing = false;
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
