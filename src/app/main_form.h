// The program's one window. It holds the controls and the state of a map request and
// wires the controls' events to the handlers; the rules themselves live in the modules.
#pragma once

#include <qcoro/qcorotask.h>

#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/save_options.h"
#include "capture/capture_outcome.h"
#include "mapview/map_size.h"
#include "mapview/status_layout.h"

class QButtonGroup;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSlider;
class QTimer;

namespace orv {

class Bitmap24;
class TApplicationEvents;
class TEditComboBox;
class TImage32;
class TOverviewRefresh;
class TPageCapture;
class TSaveCommand;
class TSaveOptionsDialog;
class TSavePictureDialog;
class TStatusBarEx;
class TWebBrowser;

// An edit box with a label above it.
struct TLabeledEdit {
  QLineEdit* Edit;
  QLabel* Label;
};

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  // `executablePath` decides the settings file, the text domain and the catalog folder;
  // empty: the running executable.
  explicit TMainForm(const QString& executablePath = QString());
  ~TMainForm() override;

  // Asks whether to load a page again whose renderer ended (the text says why); true: load
  // it. A question box by default; tests answer it themselves.
  std::function<bool(const QString& why)> AskToReload;

  // Controls and components, in declaration order.
  QObject* XPMan;
  QFrame* pnlInput;
  QScrollArea* Viewport;
  TWebBrowser* wb;
  QGroupBox* grpImage;
  TEditComboBox* cbbImageSize;
  TLabeledEdit edImageSizeName;
  TLabeledEdit edImageSizeWidth;
  TLabeledEdit edImageSizeHeight;
  QGroupBox* grpMaps;
  TEditComboBox* cbbPOI;
  QProgressBar* pbWeb;
  TStatusBarEx* statubarWeb;
  QSlider* trackbarMapZoomLevel;
  TSavePictureDialog* dlgSavePicture;
  QTimer* timerUpdateBirdSee;
  QGroupBox* grpAction;
  QPushButton* btnSaveImage;
  QPushButton* btnGo;
  QGroupBox* rgMapLocale;
  QButtonGroup* rgMapLocaleItems;  // item index = button id; none checked = -1
  QGroupBox* grpBirdSee;
  TImage32* imgBirdSee32;
  TApplicationEvents* AppEvents;
  // Beyond those: the save options, opened from a small button between the two actions.
  QPushButton* btnSaveOptions;
  TSaveOptionsDialog* dlgSaveOptions;

  // State of the current request.
  std::string FMapUrlFormat;
  std::string FPOIText;
  int32_t FMapWidth = 0;
  int32_t FMapHeight = 0;
  int32_t FZoomLevel = 0;
  uint8_t FSaveFormat = 0;
  // The save options in force for this session, as the dialog last took them.
  TSaveOptionsFields FSaveOptions;
  TSaveExtras FSaveExtras;
  // The map URL templates in force (built-in until the settings file says otherwise).
  std::string FChinaMapUrl;
  std::string FGlobalMapUrl;
  std::string FChinaWaitFor;
  std::string FGlobalWaitFor;

  const QString& ExecutablePath() const { return FExecutablePath; }
  // The executable's name without folder and extension: the text domain.
  const std::string& AppBaseName() const { return FAppBaseName; }
  // The widget that takes the page's mouse input, once the watch timer has found it.
  QWidget* DocumentWindow() const { return FDocumentWindow; }
  const TProgressRange& ProgressRange() const { return FProgress; }
  // Pictures the overview has shown so far.
  int OverviewRefreshCount() const;
  // Whether an overview refresh has been asked for and not yet shown.
  bool OverviewRefreshPending() const;
  TPageCapture& PageCapture() const { return *FCapture; }
  TSaveCommand& SaveCommand() const { return *FSave; }

  // Handlers, bound to the controls' events (each runs inside the error guard).
  void FormCreate();
  void FormDestroy();
  void btnGoClick();
  void cbbPOIChange();
  void cbbPOIKeyPress(int key);
  void trackbarMapZoomLevelChange();
  void cbbImageSizeChange();
  void edImageSizeWidthChange();
  void wbStatusTextChange(const QString& text);
  void wbProgressChange(int progress, int progressMax);
  void statubarWebDrawPanel(TStatusBarEx* bar, int panel, const Rect32& rect);
  void statubarWebResize();
  void btnSaveImageClick();
  void btnSaveOptionsClick();
  void dlgSaveOptionsOk();
  void dlgSavePictureTypeChange();
  void wbDocumentComplete(const QString& url);
  void wbDownloadComplete();
  void wbCommandStateChange(int command, bool enable);
  void timerUpdateBirdSeeTimer();
  void AppEventsMessage(QObject* target, QEvent* event, bool& handled);

  void LoadSettings();
  void SaveSettings();
  void ApplyMapSize();
  // The page into `bitmap` (which must outlive the task) and into the overview.
  QCoro::Task<TCaptureOutcome<TCaptureDone>> DrawPageToBitmap(Bitmap24& bitmap);
  QCoro::Task<TCaptureOutcome<TCaptureDone>> DrawPageToBitmap32();
  void SaveImage();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void BindEvents();
  void BindCapture();
  // The controls whose input would change the page refuse it while a capture runs.
  void HoldPageInput(bool hold);
  // The page's renderer ended: offer to load the page again, once no capture runs.
  void OfferReload(const QString& why);
  void SaveCaptureEnded(const QString& error);
  void SaveStarted(const QString& fileName);
  void SaveProgress(int rowsDone, int rows);
  void SaveFinished(const QString& fileName, QSize size, qint64 bytes, const QString& error);
  // Puts a width and a height into the size boxes as one size asked for.
  void SetSizeBoxes(int32_t width, int32_t height);
  int MapLocaleIndex() const;

  QString FExecutablePath;
  TProgressRange FProgress;
  TPageCapture* FCapture = nullptr;
  TSaveCommand* FSave = nullptr;
  TOverviewRefresh* FOverview = nullptr;
  QPointer<QWidget> FHeldFocus;  // the focus before HoldPageInput
  std::string FAppBaseName;
  QPointer<QWidget> FDocumentWindow;
  // The size asked for and the size in force; FMapWidth and FMapHeight follow the latter.
  TMapSizeRule FMapSize;
  // While the program fills the width and height boxes, their change handler only follows.
  bool FSettingSizeBoxes = false;
  // A stored size refused at start, told once the window is visible.
  std::string FStartRefusal;
  // What the page shown was asked for (a world file names where it lies); before any
  // page, what the controls say.
  std::optional<std::string> FShownPlace;
  int32_t FShownZoom = 0;
};

}  // namespace orv
