#include "app/save_command.h"

#include <QFileInfo>

#include "app/save_dialog.h"
#include "capture/page_capture.h"
#include "capture/picture_convert.h"
#include "capture/save_rules.h"
#include "common/errors.h"
#include "common/format.h"
#include "common/limits.h"
#include "mapview/web_browser.h"

namespace orv {

TSaveCommand::TSaveCommand(TPageCapture& capture, TSavePictureDialog& dialog, QObject* parent)
    : QObject(parent), FCapture(capture), FDialog(dialog) {
  connect(&FDialog, &TSavePictureDialog::Closed, this, &TSaveCommand::DialogClosed);
  FPoll.setInterval(50);
  connect(&FPoll, &QTimer::timeout, this, [this] { emit Progress(FRowsDone.load(), FRows); });
}

TSaveCommand::~TSaveCommand() { WaitForWrite(); }

void TSaveCommand::Execute(QWidget* dialogParent, uint8_t& saveFormat) {
  if (Running()) throw Exception(ResStr("A picture is still being saved"));
  TWebBrowser& wb = FCapture.Browser();
  // Before the dialog: there is no picture to ask a name for, or nowhere to place it.
  RequirePictureNotEmpty(wb.width(), wb.height());
  PlaceForSaveExtras(FExtras, FPlace);
  FSaveFormat = &saveFormat;
  FAsking = true;
  FDialog.Open(dialogParent);
}

void TSaveCommand::SetExtras(const TSaveExtras& extras, std::string place, int32_t zoom) {
  FExtras = extras;
  FPlace = std::move(place);
  FZoom = zoom;
}

void TSaveCommand::DialogClosed(bool accepted) {
  if (!FAsking) return;  // not a dialog this command opened
  FAsking = false;
  if (!accepted) {
    emit CaptureEnded({});
    return;
  }
  const uint8_t format = SaveFormatFromFilterIndex(FDialog.FilterIndex(), *FSaveFormat);
  *FSaveFormat = format;
  const std::string ext = ExtensionForFormat(format);
  FDialog.SetDefaultExt(QString::fromStdString(ext));
  CaptureAndWrite(format, ReplaceExtension(FDialog.FileName().toStdString(), ext));
}

QCoro::Task<> TSaveCommand::CaptureAndWrite(uint8_t format, std::string outputName) {
  // Everything is caught here: nobody awaits this task, so what it raised would be lost.
  FCapturing = true;
  QString error;
  try {
    const TCaptureOutcome<TCaptureDone> map = co_await FCapture.WaitForMap();
    TCaptureOutcome<QImage> taken = TCaptureAbandoned{};
    if (Taken(map))
      taken = co_await FCapture.Capture();
    else
      taken = PassedOn<QImage>(map);
    if (const TCaptureFailure* failure = FailureOf(taken))
      error = QString::fromStdString(Format(ResStr("%s; nothing was saved"), {failure->Reason}));
    // Abandoned: the window is closing; as a cancelled dialog, nothing written, nothing told.
    else if (QImage* page = Taken(taken))
      error = StartWriteOf(std::move(*page), format, outputName);
  } catch (const std::bad_alloc&) {
    error = QString::fromStdString(
        ResStr("There was not enough memory for the picture; nothing was saved"));
  } catch (const std::exception& e) {
    error = QString::fromStdString(e.what());
  }
  FCapturing = false;
  emit CaptureEnded(error);
}

QString TSaveCommand::StartWriteOf(QImage page, uint8_t format, const std::string& outputName) {
  const TWebBrowser& wb = FCapture.Browser();
  // Before any page the page area is blank: that is what it shows.
  if (page.isNull() && !wb.HasDocument()) {
    page = QImage(wb.width(), wb.height(), QImage::Format_RGB32);
    if (page.isNull()) throw std::bad_alloc();
    page.fill(Qt::white);
  }
  if (page.isNull())
    return QString::fromStdString(ResStr("There is no page to save; nothing was saved"));
  const std::string warning = FCapture.Warning();
  FCapturing = false;
  StartWrite(std::move(page), format, outputName);
  FWarning = warning;
  return {};
}

void TSaveCommand::StartWrite(QImage page, uint8_t format, const std::string& outputName) {
  if (Running()) throw Exception(ResStr("A picture is still being saved"));
  // Every file is settled before the first is written: a place that cannot be used
  // leaves no picture behind alone.
  std::vector<TPictureFiles> files =
      WindowSaveFiles(format, outputName, FExtras, FPlace, FZoom, page.width(), page.height());
  FWarning.clear();
  FFileName = QString::fromStdString(outputName);
  FSize = page.size();
  FRows = page.height() * static_cast<int>(files.size());
  FRowsDone = 0;
  FWriteDone = false;
  FError.clear();
  FWriter = std::make_unique<std::thread>([this, page = std::move(page), files = std::move(files)] {
    WriteFiles(page, files);
    FWriteDone = true;
    // Told at once rather than at the next progress tick.
    QMetaObject::invokeMethod(
        this, [this] { EndWrite(); }, Qt::QueuedConnection);
  });
  emit Started(FFileName, FSize);
  FPoll.start();
}

void TSaveCommand::WriteFiles(const QImage& page, const std::vector<TPictureFiles>& files) {
  size_t written = 0;
  try {
    const TImageRows rows(page);
    for (const TPictureFiles& file : files) {
      const int32_t before = static_cast<int32_t>(written) * rows.Height();
      const TRowsWithProgress counted(rows, [this, before](int32_t n) { FRowsDone = before + n; });
      WritePictureFiles(counted, file);
      ++written;
    }
  } catch (const std::bad_alloc&) {
    FError = ResStr("There was not enough memory to write the picture");
  } catch (const std::exception& e) {
    FError = e.what();
  } catch (...) {
    FError = "Unknown error";
  }
  // The picture is there; what came after it is told as such.
  if (!FError.empty() && written > 0)
    FError = Format(ResStr("The picture was written, but its GeoTIFF was not: %s"), {FError});
}

void TSaveCommand::WaitForWrite() {
  if (!FWriter) return;
  FWriter->join();
  EndWrite();
}

void TSaveCommand::EndWrite() {
  // Only a write that has finished (a later one may have started since this was asked).
  if (!FWriter || !FWriteDone) return;
  if (FWriter->joinable()) FWriter->join();
  FWriter.reset();
  FPoll.stop();
  const QString error = QString::fromStdString(FError);
  qint64 bytes = 0;
  if (error.isEmpty()) {
    emit Progress(FRows, FRows);
    bytes = QFileInfo(FFileName).size();
  }
  emit Finished(FFileName, FSize, bytes, error);
}

}  // namespace orv
