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
  // Before the dialog: there is no picture to ask a name for.
  RequirePictureNotEmpty(wb.width(), wb.height());
  FSaveFormat = &saveFormat;
  FAsking = true;
  FDialog.Open(dialogParent);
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
  FWarning.clear();
  FFileName = QString::fromStdString(outputName);
  FSize = page.size();
  FRows = page.height();
  FRowsDone = 0;
  FWriteDone = false;
  FError.clear();
  auto writer = std::make_unique<std::thread>([this, page = std::move(page), format, outputName] {
    try {
      const TImageRows rows(page);
      const TRowsWithProgress counted(rows, [this](int32_t n) { FRowsDone = n; });
      WritePicture(counted, format, outputName);
    } catch (const std::bad_alloc&) {
      FError = ResStr("There was not enough memory to write the picture");
    } catch (const std::exception& e) {
      FError = e.what();
    } catch (...) {
      FError = "Unknown error";
    }
    FWriteDone = true;
    // Told at once rather than at the next progress tick.
    QMetaObject::invokeMethod(
        this, [this] { EndWrite(); }, Qt::QueuedConnection);
  });
  FWriter = std::move(writer);
  emit Started(FFileName, FSize);
  FPoll.start();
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
