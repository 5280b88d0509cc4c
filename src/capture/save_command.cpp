#include "capture/save_command.h"

#include <QFileInfo>

#include "capture/page_capture.h"
#include "capture/save_dialog.h"
#include "capture/save_rules.h"
#include "common/format.h"
#include "common/limits.h"
#include "mapview/web_browser.h"

namespace orv {

TSaveCommand::TSaveCommand(TPageCapture& capture, TSavePictureDialog& dialog, QObject* parent)
    : QObject(parent), FCapture(capture), FDialog(dialog) {
  FPoll.setInterval(50);
  connect(&FPoll, &QTimer::timeout, this, [this] { emit Progress(FRowsDone.load(), FRows); });
}

TSaveCommand::~TSaveCommand() { WaitForWrite(); }

void TSaveCommand::Execute(QWidget* dialogParent, uint8_t& saveFormat) {
  if (Running()) throw Exception(ResStr("A picture is still being saved"));
  TWebBrowser& wb = FCapture.Browser();
  // Before the dialog: there is no picture to ask a name for.
  RequirePictureNotEmpty(wb.width(), wb.height());
  if (!FDialog.Execute(dialogParent)) return;
  saveFormat = SaveFormatFromFilterIndex(FDialog.FilterIndex(), saveFormat);
  const std::string ext = ExtensionForFormat(saveFormat);
  FDialog.SetDefaultExt(QString::fromStdString(ext));
  const std::string outputName = ReplaceExtension(FDialog.FileName().toStdString(), ext);
  QImage page;
  try {
    FCapture.WaitForMap();
    page = FCapture.Capture();
  } catch (const ECaptureAbandoned&) {
    return;  // the window is closing: as a cancelled dialog, nothing written, nothing told
  } catch (const ECaptureError& e) {
    throw Exception(Format(ResStr("%s; nothing was saved"), {e.Message()}));
  }
  // Before any page the page area is blank: that is what it shows.
  if (page.isNull() && !wb.HasDocument()) {
    page = QImage(wb.width(), wb.height(), QImage::Format_RGB32);
    page.fill(Qt::white);
  }
  if (page.isNull()) throw Exception(ResStr("There is no page to save; nothing was saved"));
  const std::string warning = FCapture.Warning();
  StartWrite(std::move(page), saveFormat, outputName);
  FWarning = warning;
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
  emit Started(FFileName, FSize);
  FWriter = std::make_unique<std::thread>([this, page = std::move(page), format, outputName] {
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
