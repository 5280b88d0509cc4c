#include "main_form.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QToolTip>
#include <utility>
#include <vector>

#include "app/app_events.h"
#include "app/combo_box.h"
#include "app/overview_refresh.h"
#include "app/save_command.h"
#include "app/save_dialog.h"
#include "app/save_options_dialog.h"
#include "app/status_bar.h"
#include "app/user_input.h"
#include "capture/page_capture.h"
#include "capture/save_rules.h"
#include "common/bitmap24.h"
#include "common/convert.h"
#include "common/errors.h"
#include "common/format.h"
#include "common/guard.h"
#include "common/limits.h"
#include "i18n/translate_component.h"
#include "i18n/translator.h"
#include "job/job_error.h"
#include "mapview/size_text.h"
#include "mapview/url_format.h"
#include "mapview/web_browser.h"
#include "overview/image32.h"
#include "settings/app_settings.h"
#include "settings/inifile.h"
#include "settings/user_agent.h"

namespace orv {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

std::vector<std::string> ToStrings(const QStringList& list) {
  std::vector<std::string> strings;
  for (const QString& s : list) strings.push_back(S(s));
  return strings;
}

TLabeledEdit MakeLabeledEdit(QWidget* parent, const char* name, const char* label, QRect geometry) {
  TLabeledEdit e{new QLineEdit(parent), new QLabel(QString::fromUtf8(label), parent)};
  e.Edit->setObjectName(QString::fromLatin1(name));
  e.Edit->setGeometry(geometry);
  e.Label->setObjectName(QString::fromLatin1(name) + QLatin1String("SubLabel"));
  e.Label->setGeometry(geometry.left(), geometry.top() - 16, geometry.width(), 13);
  e.Label->setBuddy(e.Edit);
  return e;
}

template <class T>
T* Named(T* object, const char* name) {
  object->setObjectName(QString::fromLatin1(name));
  return object;
}
}  // namespace

TMainForm::TMainForm(const QString& executablePath)
    : FExecutablePath(executablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                               : executablePath) {
  CreateControls();
  BindEvents();
  BindCapture();
  Guarded([this] { FormCreate(); });
}

int TMainForm::OverviewRefreshCount() const { return FOverview->Count(); }
bool TMainForm::OverviewRefreshPending() const { return FOverview->Pending(); }

TMainForm::~TMainForm() {
  // A picture being written is finished first: closing never leaves a partial file.
  FSave->WaitForWrite();
  Guarded([this] { FormDestroy(); });
}

void TMainForm::CreateControls() {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("MainForm"));
  QFont face(QStringLiteral("Tahoma"));
  face.setPixelSize(11);
  setFont(face);
  resize(763, 531);

  XPMan = Named(new QObject(this), "XPMan");
  pnlInput = Named(new QFrame(this), "pnlInput");
  pnlInput->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  pnlInput->setGeometry(0, 0, 763, 104);

  Viewport = Named(new QScrollArea(this), "Viewport");
  Viewport->setFrameShape(QFrame::NoFrame);
  Viewport->setWidgetResizable(false);
  Viewport->setGeometry(0, 104, 763, 408);
  wb = Named(new TWebBrowser, "wb");
  wb->resize(300, 150);
  Viewport->setWidget(wb);

  grpImage = Named(new QGroupBox(QStringLiteral("Image Setting"), pnlInput), "grpImage");
  grpImage->setGeometry(276, 9, 263, 90);
  cbbImageSize = Named(new TEditComboBox(grpImage), "cbbImageSize");
  cbbImageSize->setGeometry(11, 16, 241, 21);
  for (const char* preset : kImageSizePresets) cbbImageSize->addItem(QString::fromLatin1(preset));
  cbbImageSize->SetText(QString());
  edImageSizeName = MakeLabeledEdit(grpImage, "edImageSizeName", "Description:", {11, 54, 101, 21});
  edImageSizeName.Edit->setReadOnly(true);
  edImageSizeWidth = MakeLabeledEdit(grpImage, "edImageSizeWidth", "Width:", {118, 54, 64, 21});
  edImageSizeHeight = MakeLabeledEdit(grpImage, "edImageSizeHeight", "Height:", {188, 54, 64, 21});

  grpMaps = Named(new QGroupBox(QStringLiteral("Map Setting"), pnlInput), "grpMaps");
  grpMaps->setGeometry(9, 9, 261, 90);
  cbbPOI = Named(new TEditComboBox(grpMaps), "cbbPOI");
  cbbPOI->setGeometry(11, 16, 165, 21);
  cbbPOI->setToolTip(QStringLiteral("POI or Lat/Lon"));

  statubarWeb = Named(new TStatusBarEx(this), "statubarWeb");
  statubarWeb->setGeometry(0, 512, 763, 19);
  statubarWeb->AddPanel({400, QString(), Qt::AlignLeft, false});
  statubarWeb->AddPanel({120, QString(), Qt::AlignHCenter, true});
  statubarWeb->AddPanel({50, QString(), Qt::AlignRight, false});
  pbWeb = Named(new QProgressBar(statubarWeb), "pbWeb");
  pbWeb->setGeometry(20, -1, 150, 17);
  pbWeb->setRange(0, 100);
  pbWeb->setValue(0);
  pbWeb->setTextVisible(false);

  trackbarMapZoomLevel = Named(new QSlider(Qt::Horizontal, grpMaps), "trackbarMapZoomLevel");
  trackbarMapZoomLevel->setGeometry(11, 48, 165, 34);
  trackbarMapZoomLevel->setRange(kMinZoomLevel, kMaxZoomLevel);
  trackbarMapZoomLevel->setValue(10);
  trackbarMapZoomLevel->setTickPosition(QSlider::TicksBelow);
  trackbarMapZoomLevel->setTickInterval(1);
  trackbarMapZoomLevel->setSingleStep(1);
  trackbarMapZoomLevel->setPageStep(2);
  trackbarMapZoomLevel->setToolTip(QStringLiteral("Zoom Level"));

  dlgSavePicture = Named(new TSavePictureDialog(this), "dlgSavePicture");
  dlgSavePicture->SetFilter(QString::fromStdString(SavePictureFilter()));
  timerUpdateBirdSee = Named(new QTimer(this), "timerUpdateBirdSee");
  timerUpdateBirdSee->setInterval(500);

  grpAction = Named(new QGroupBox(QStringLiteral("Action"), pnlInput), "grpAction");
  grpAction->setGeometry(660, 8, 96, 90);
  btnSaveImage = Named(new QPushButton(QStringLiteral("Save Image"), grpAction), "btnSaveImage");
  btnSaveImage->setGeometry(9, 56, 75, 25);
  btnGo = Named(new QPushButton(QStringLiteral("Go! POI"), grpAction), "btnGo");
  btnGo->setGeometry(9, 15, 75, 25);
  for (QPushButton* b : {btnSaveImage, btnGo}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }

  rgMapLocale = Named(new QGroupBox(QStringLiteral("Map Select"), grpMaps), "rgMapLocale");
  rgMapLocale->setGeometry(182, 13, 70, 62);
  rgMapLocale->setToolTip(QStringLiteral("Select Locale China Ditu or Global Maps"));
  rgMapLocaleItems = Named(new QButtonGroup(rgMapLocale), "rgMapLocaleItems");
  const char* items[] = {"China", "Global"};
  for (int i = 0; i < 2; ++i) {
    auto* radio = new QRadioButton(QString::fromLatin1(items[i]), rgMapLocale);
    radio->setObjectName(QStringLiteral("rgMapLocaleItem%1").arg(i));
    radio->setGeometry(8, 16 + 20 * i, 60, 18);
    rgMapLocaleItems->addButton(radio, i);
  }

  grpBirdSee = Named(new QGroupBox(QStringLiteral("Bird See"), pnlInput), "grpBirdSee");
  grpBirdSee->setGeometry(545, 8, 109, 90);
  imgBirdSee32 = Named(new TImage32(grpBirdSee), "imgBirdSee32");
  imgBirdSee32->setGeometry(2, 15, 105, 73);

  AppEvents = Named(new TApplicationEvents(this), "AppEvents");

  // The save options: a small flat button in the room between the two actions. It takes no
  // keyboard focus, so Tab goes round the window as it always has; Alt+O opens it.
  btnSaveOptions =
      Named(new QPushButton(QStringLiteral("&Options..."), grpAction), "btnSaveOptions");
  btnSaveOptions->setGeometry(9, 41, 75, 14);
  btnSaveOptions->setFlat(true);
  btnSaveOptions->setAutoDefault(false);
  btnSaveOptions->setFocusPolicy(Qt::NoFocus);
  btnSaveOptions->setToolTip(QStringLiteral("World file, GeoTIFF, DPI, area and sheet"));
  QFont small = btnSaveOptions->font();
  small.setPixelSize(10);
  btnSaveOptions->setFont(small);
  dlgSaveOptions = new TSaveOptionsDialog(this);

  // Keyboard focus order: the input panel's groups, then the viewport.
  QWidget* order[] = {cbbImageSize,
                      edImageSizeName.Edit,
                      edImageSizeWidth.Edit,
                      edImageSizeHeight.Edit,
                      cbbPOI,
                      trackbarMapZoomLevel,
                      rgMapLocaleItems->button(0),
                      rgMapLocaleItems->button(1),
                      btnSaveImage,
                      btnGo,
                      Viewport};
  for (size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void TMainForm::BindEvents() {
  connect(cbbPOI, &TEditComboBox::OnChange, this, [this] { Guarded([this] { cbbPOIChange(); }); });
  connect(cbbPOI, &TEditComboBox::OnKeyPress, this,
          [this](int key) { Guarded([&] { cbbPOIKeyPress(key); }); });
  connect(trackbarMapZoomLevel, &QSlider::valueChanged, this,
          [this] { Guarded([this] { trackbarMapZoomLevelChange(); }); });
  // The slider shows its position above the thumb while it is dragged.
  connect(trackbarMapZoomLevel, &QSlider::sliderMoved, this, [this](int position) {
    const QPoint above =
        trackbarMapZoomLevel->mapToGlobal(QPoint(trackbarMapZoomLevel->width() / 2, -20));
    QToolTip::showText(above, QString::number(position), trackbarMapZoomLevel);
  });
  connect(cbbImageSize, &TEditComboBox::OnChange, this,
          [this] { Guarded([this] { cbbImageSizeChange(); }); });
  for (QLineEdit* edit : {edImageSizeWidth.Edit, edImageSizeHeight.Edit})
    connect(edit, &QLineEdit::textChanged, this,
            [this] { Guarded([this] { edImageSizeWidthChange(); }); });
  connect(wb, &TWebBrowser::OnStatusTextChange, this,
          [this](const QString& text) { Guarded([&] { wbStatusTextChange(text); }); });
  connect(wb, &TWebBrowser::OnProgressChange, this,
          [this](int p, int max) { Guarded([&] { wbProgressChange(p, max); }); });
  connect(wb, &TWebBrowser::OnDownloadComplete, this,
          [this] { Guarded([this] { wbDownloadComplete(); }); });
  connect(wb, &TWebBrowser::OnDocumentComplete, this,
          [this](const QString& url) { Guarded([&] { wbDocumentComplete(url); }); });
  connect(wb, &TWebBrowser::OnPageStopped, this, [this](const QString& why) {
    // Not from inside the capture that may be waiting on the page.
    QTimer::singleShot(0, this, [this, why] { Guarded([&] { OfferReload(why); }); });
  });
  connect(wb, &TWebBrowser::OnCommandStateChange, this, [this](int command, bool enable) {
    Guarded([&] { wbCommandStateChange(command, enable); });
  });
  connect(statubarWeb, &TStatusBarEx::OnDrawPanel, this,
          [this](TStatusBarEx* bar, int panel, const Rect32& rect) {
            Guarded([&] { statubarWebDrawPanel(bar, panel, rect); });
          });
  connect(statubarWeb, &TStatusBarEx::OnResize, this,
          [this] { Guarded([this] { statubarWebResize(); }); });
  connect(btnSaveImage, &QPushButton::clicked, this,
          [this] { Guarded([this] { btnSaveImageClick(); }); });
  connect(btnGo, &QPushButton::clicked, this, [this] { Guarded([this] { btnGoClick(); }); });
  connect(btnSaveOptions, &QPushButton::clicked, this,
          [this] { Guarded([this] { btnSaveOptionsClick(); }); });
  connect(dlgSaveOptions, &TSaveOptionsDialog::OkPressed, this,
          [this] { Guarded([this] { dlgSaveOptionsOk(); }); });
  connect(dlgSavePicture, &TSavePictureDialog::OnTypeChange, this,
          [this] { Guarded([this] { dlgSavePictureTypeChange(); }); });
  connect(timerUpdateBirdSee, &QTimer::timeout, this,
          [this] { Guarded([this] { timerUpdateBirdSeeTimer(); }); });
  AppEvents->OnMessage = [this](QObject* target, QEvent* event, bool& handled) {
    Guarded([&] { AppEventsMessage(target, event, handled); });
  };
  timerUpdateBirdSee->start();
}

void TMainForm::resizeEvent(QResizeEvent*) {
  // Input panel docked to the top, status bar to the bottom, the viewport between them.
  const int w = width(), h = height();
  pnlInput->setGeometry(0, 0, w, 104);
  statubarWeb->setGeometry(0, h - 19, w, 19);
  Viewport->setGeometry(0, 104, w, std::max(0, h - 104 - 19));
}

int TMainForm::MapLocaleIndex() const { return rgMapLocaleItems->checkedId(); }

// ---- Start and end ----

void TMainForm::FormCreate() {
  FAppBaseName = ProgramBaseName(S(FExecutablePath));

  SetDefaultDomain(FAppBaseName);
  AddResourceStringDomain(FAppBaseName);
  TP_GlobalIgnoreClassProperty("TWebBrowser", "StatusText");
  TranslateComponent(this, "");

  const QString caption = Q(TranslateText(S(QGuiApplication::applicationDisplayName())));
  setWindowTitle(caption);
  QGuiApplication::setApplicationDisplayName(windowTitle());

  // Numbers centred in the width and height boxes.
  for (QLineEdit* edit : {edImageSizeWidth.Edit, edImageSizeHeight.Edit})
    edit->setAlignment(edit->alignment() | Qt::AlignHCenter);

  wb->SetResizable(true);
  wb->move(0, 0);

  FMapWidth = kDefaultMapSize.Width;
  FMapHeight = kDefaultMapSize.Height;
  FChinaMapUrl = kChinaMapUrl;
  FGlobalMapUrl = kGlobalMapUrl;
  rgMapLocaleItems->button(0)->setChecked(true);
  LoadSettings();
  ApplyMapSize();
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (FStartRefusal.empty()) return;
  // After show() returns, so that the message stands in front of a visible window.
  QTimer::singleShot(0, this, [this] {
    const std::string message = std::exchange(FStartRefusal, std::string());
    if (!message.empty()) Guarded([&] { throw Exception(message); });
  });
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Closing ends the program: a capture under way is given up at once (nothing is
  // written); a picture already being written is finished by the destructor.
  FCapture->Abandon();
  if (FCapture->Running()) {
    // The capture ends at its next turn, a few milliseconds on; the window closes then.
    // Closed now, the program's loop could end first and leave the save suspended half
    // way, its capture never unwound.
    event->ignore();
    connect(FCapture, &TPageCapture::Finished, this, &QWidget::close,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    return;
  }
  QWidget::closeEvent(event);
}

void TMainForm::FormDestroy() {
  wb->Stop();
  SaveSettings();
}

// ---- Settings ----

void TMainForm::LoadSettings() {
  const TAppSettings settings = TAppSettings::Load(SettingsFileName(S(FExecutablePath)));
  wb->SetUserAgent(Q(ChooseUserAgent(settings.UserAgent)));

  cbbPOI->clear();
  for (const std::string& place : settings.PlaceHistory)
    if (cbbPOI->IndexOfText(Q(place)) < 0) cbbPOI->addItem(Q(place));
  FPOIText = settings.Place;
  cbbPOI->SetText(Q(FPOIText));

  // The presets stay in front; stored entries equal to one are not added twice.
  for (const std::string& size : settings.ImageSizes)
    if (cbbImageSize->IndexOfText(Q(size)) < 0) cbbImageSize->addItem(Q(size));
  cbbImageSize->SetText(Q(settings.ImageSize));  // shown as stored, not parsed

  FZoomLevel = settings.ZoomLevel;
  trackbarMapZoomLevel->setValue(settings.ZoomLevel);

  edImageSizeName.Edit->setText(Q(settings.SizeName));
  // The stored size is asked for; FormCreate puts it in force, or refuses it, next.
  FMapSize.Ask({settings.MapWidth, settings.MapHeight});
  FSettingSizeBoxes = true;
  edImageSizeWidth.Edit->setText(QString::number(settings.MapWidth));
  edImageSizeHeight.Edit->setText(QString::number(settings.MapHeight));
  FSettingSizeBoxes = false;

  FChinaMapUrl = settings.ChinaMapUrl;
  FGlobalMapUrl = settings.GlobalMapUrl;
  FChinaWaitFor = settings.ChinaWaitFor;
  FGlobalWaitFor = settings.GlobalWaitFor;
}

void TMainForm::SaveSettings() {
  TAppSettings settings;
  settings.PlaceHistory = ToStrings(cbbPOI->Items());
  settings.ImageSizes = ToStrings(cbbImageSize->Items());
  settings.Place = FPOIText;
  settings.ZoomLevel = FZoomLevel;
  settings.ImageSize = S(cbbImageSize->Text());
  settings.SizeName = S(edImageSizeName.Edit->text());
  // The size in force, never a refused one that is still in the boxes.
  settings.MapWidth = FMapWidth;
  settings.MapHeight = FMapHeight;
  settings.ChinaMapUrl = FChinaMapUrl;
  settings.GlobalMapUrl = FGlobalMapUrl;
  settings.Save(SettingsFileName(S(FExecutablePath)));
}

// ---- Map request ----

void TMainForm::btnGoClick() {
  wb->SetSilent(true);
  if (FPOIText.empty()) return;
  FMapUrlFormat = MapLocaleIndex() == 0 ? FChinaMapUrl : FGlobalMapUrl;
  wb->Stop();
  const std::string url = FormatMapUrl(FMapUrlFormat, FPOIText, FZoomLevel);
  wb->SetReadyWhen(Q(MapLocaleIndex() == 0 ? FChinaWaitFor : FGlobalWaitFor));
  wb->Navigate(Q(url));
  FShownPlace = FPOIText;
  FShownZoom = FZoomLevel;
}

void TMainForm::cbbPOIChange() { FPOIText = S(cbbPOI->Text()); }

void TMainForm::cbbPOIKeyPress(int key) {
  if (key != 13) return;
  const QString text = cbbPOI->Text();
  if (cbbPOI->IndexOfText(text) >= 0) return;
  cbbPOI->insertItem(0, text);
  cbbPOI->SetText(text);  // inserting into an empty list would select the new entry
}

void TMainForm::trackbarMapZoomLevelChange() { FZoomLevel = trackbarMapZoomLevel->value(); }

// ---- Map page size ----

void TMainForm::cbbImageSizeChange() {
  const SizeText size = FMapSize.ChooseText(S(cbbImageSize->Text()));
  edImageSizeName.Edit->setText(Q(size.Description));
  // Both boxes first, then one apply: a half-set pair could be refused on its own.
  FSettingSizeBoxes = true;
  edImageSizeWidth.Edit->setText(QString::number(size.Width));
  edImageSizeHeight.Edit->setText(QString::number(size.Height));
  FSettingSizeBoxes = false;
  ApplyMapSize();
}

void TMainForm::edImageSizeWidthChange() {
  if (FSettingSizeBoxes) return;
  FMapSize.TypeNumbers(S(edImageSizeWidth.Edit->text()), S(edImageSizeHeight.Edit->text()));
  ApplyMapSize();
}

void TMainForm::ApplyMapSize() {
  const std::string refusal = FMapSize.Apply(devicePixelRatioF());
  const TMapSize size = FMapSize.InForce();
  FMapWidth = size.Width;
  FMapHeight = size.Height;
  // Zero and negative sizes give an empty page area.
  wb->resize(std::max(0, FMapWidth), wb->height());
  wb->resize(wb->width(), std::max(0, FMapHeight));
  if (refusal.empty()) return;
  // A refusal at start waits for the window (showEvent); later ones are told at once.
  if (!isVisible())
    FStartRefusal = refusal;
  else
    Guarded([&] { throw Exception(refusal); });
}

// ---- Status bar ----

void TMainForm::statubarWebResize() {
  const auto widths = StatusPanelWidths(statubarWeb->width());
  for (int i = 0; i < 3; ++i) statubarWeb->SetPanelWidth(i, widths[static_cast<size_t>(i)]);
  ApplyMapSize();
}

void TMainForm::statubarWebDrawPanel(TStatusBarEx* bar, int panel, const Rect32& rect) {
  if (bar != statubarWeb || panel != 1) return;
  const Rect32 r = ProgressBarBounds(rect);
  pbWeb->setGeometry(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

void TMainForm::wbStatusTextChange(const QString& text) { statubarWeb->SetPanelText(0, text); }

void TMainForm::wbProgressChange(int progress, int progressMax) {
  // The position is taken against the range in force, then the new maximum.
  const auto show = [this] {
    // Qt shows a busy animation for an empty range; an empty bar is what is meant.
    pbWeb->setRange(0, std::max(FProgress.Max(), 1));
    pbWeb->setValue(FProgress.Position());
  };
  FProgress.SetPosition(progress);
  show();
  FProgress.SetMax(progressMax);
  show();
}

void TMainForm::wbCommandStateChange(int, bool) {}

// ---- Capture, save and overview ----

void TMainForm::BindCapture() {
  FCapture = new TPageCapture(*wb, this);
  FSave = new TSaveCommand(*FCapture, *dlgSavePicture, this);
  FOverview = new TOverviewRefresh(
      *FCapture, *imgBirdSee32, *this, [this] { return DrawPageToBitmap32(); },
      [this](bool hold) { HoldPageInput(hold); }, this);
  connect(FSave, &TSaveCommand::CaptureEnded, this,
          [this](const QString& error) { Guarded([&] { SaveCaptureEnded(error); }); });
  connect(FSave, &TSaveCommand::Started, this,
          [this](const QString& fileName) { Guarded([&] { SaveStarted(fileName); }); });
  connect(FSave, &TSaveCommand::Progress, this,
          [this](int done, int rows) { Guarded([&] { SaveProgress(done, rows); }); });
  connect(FSave, &TSaveCommand::Finished, this,
          [this](const QString& fileName, QSize size, qint64 bytes, const QString& error) {
            Guarded([&] { SaveFinished(fileName, size, bytes, error); });
          });
}

QCoro::Task<TCaptureOutcome<TCaptureDone>> TMainForm::DrawPageToBitmap(Bitmap24& bitmap) {
  return orv::DrawPageToBitmap(*FCapture, bitmap);
}

QCoro::Task<TCaptureOutcome<TCaptureDone>> TMainForm::DrawPageToBitmap32() {
  return orv::DrawPageToBitmap32(*FCapture, imgBirdSee32->Bitmap);
}

void TMainForm::HoldPageInput(bool hold) {
  // Input during a capture is refused anyway (AppEventsMessage); disabled, these controls
  // show that they must wait, and the keyboard focus comes back to where it was.
  if (hold) FHeldFocus = QApplication::focusWidget();
  QWidget* const sizeControls[] = {cbbImageSize, edImageSizeWidth.Edit, edImageSizeHeight.Edit};
  for (QWidget* control : sizeControls) control->setEnabled(!hold);
  btnGo->setEnabled(!hold && !FSave->Running());
  btnSaveImage->setEnabled(!hold && !FSave->Running() && !wb->Busy());
  if (!hold && FHeldFocus && FHeldFocus->isEnabled() && isActiveWindow())
    FHeldFocus->setFocus(Qt::OtherFocusReason);
}

void TMainForm::btnSaveImageClick() { SaveImage(); }

void TMainForm::dlgSavePictureTypeChange() {
  if (const auto ext = DefaultExtForFilterIndex(dlgSavePicture->CurrentFilterIndex()))
    dlgSavePicture->SetDefaultExt(Q(*ext));
}

void TMainForm::SaveImage() {
  // Until the picture has been taken (SaveCaptureEnded).
  HoldPageInput(true);
  try {
    FSave->SetExtras(FSaveExtras, FShownPlace.value_or(FPOIText),
                     FShownPlace ? FShownZoom : FZoomLevel);
    FSave->Execute(this, FSaveFormat);
  } catch (...) {
    HoldPageInput(false);
    throw;
  }
}

void TMainForm::btnSaveOptionsClick() {
  if (dlgSaveOptions->isVisible()) return;
  dlgSaveOptions->SetFields(FSaveOptions);  // what was cancelled last time is gone
  dlgSaveOptions->open();
}

void TMainForm::dlgSaveOptionsOk() {
  TSaveOptionsOutcome outcome;
  try {
    outcome =
        ApplySaveOptions(dlgSaveOptions->Fields(), FMapWidth, FMapHeight, devicePixelRatioF());
  } catch (const EJobError& e) {
    dlgSaveOptions->ShowRefusal(Q(e.Message()));  // and nothing changes
    return;
  }
  FSaveOptions = dlgSaveOptions->Fields();
  FSaveExtras = outcome.Extras;
  if (outcome.Place) {
    cbbPOI->SetText(Q(*outcome.Place));
    cbbPOI->lineEdit()->setCursorPosition(0);  // the latitude in view, not the longitude's end
    FPOIText = *outcome.Place;
  }
  if (outcome.Zoom) {
    trackbarMapZoomLevel->setValue(*outcome.Zoom);
    FZoomLevel = *outcome.Zoom;
  }
  // A sheet's page is laid out at its size and drawn at its DPI; 1 again without one.
  wb->setZoomFactor(outcome.PageZoom);
  if (outcome.Width && outcome.Height) SetSizeBoxes(*outcome.Width, *outcome.Height);
  dlgSaveOptions->accept();
}

void TMainForm::SetSizeBoxes(int32_t width, int32_t height) {
  // Both boxes first, then one apply: a half-set pair could be refused on its own.
  FSettingSizeBoxes = true;
  edImageSizeWidth.Edit->setText(QString::number(width));
  edImageSizeHeight.Edit->setText(QString::number(height));
  FSettingSizeBoxes = false;
  FMapSize.TypeNumbers(S(edImageSizeWidth.Edit->text()), S(edImageSizeHeight.Edit->text()));
  ApplyMapSize();
}

void TMainForm::SaveCaptureEnded(const QString& error) {
  HoldPageInput(false);
  if (!error.isEmpty()) throw Exception(S(error));
}

void TMainForm::SaveStarted(const QString& fileName) {
  btnSaveImage->setEnabled(false);
  btnGo->setEnabled(false);
  statubarWeb->SetPanelText(0, Q(Format(ResStr("Saving %s..."), {S(fileName)})));
  SaveProgress(0, 1);
}

void TMainForm::SaveProgress(int rowsDone, int rows) {
  pbWeb->setRange(0, std::max(rows, 1));
  pbWeb->setValue(std::clamp(rowsDone, 0, std::max(rows, 1)));
}

void TMainForm::SaveFinished(const QString& fileName, QSize size, qint64 bytes,
                             const QString& error) {
  btnGo->setEnabled(true);
  btnSaveImage->setEnabled(!wb->Busy());  // the watch timer takes it while a page loads
  pbWeb->setValue(0);
  if (!error.isEmpty()) {
    statubarWeb->SetPanelText(0, Q(Format(ResStr("Not saved: %s"), {S(fileName)})));
    throw Exception(S(error));
  }
  const auto kib = static_cast<int32_t>(std::min<qint64>((bytes + 1023) / 1024, INT32_MAX));
  std::string saved =
      Format(ResStr("Saved %s (%d x %d, %d KiB)"), {S(fileName), size.width(), size.height(), kib});
  // A picture of a page that never stood still is written, and said to be what it is.
  if (!FSave->Warning().empty()) saved += ". " + FSave->Warning();
  statubarWeb->SetPanelText(0, Q(saved));
}

void TMainForm::wbDocumentComplete(const QString&) { FOverview->Request(); }

void TMainForm::wbDownloadComplete() {
  if (wb->ReadyState() == READYSTATE_COMPLETE) FOverview->Request();
}

// ---- Watch timer and click hook ----

void TMainForm::timerUpdateBirdSeeTimer() {
  if (wb->Busy()) {
    btnSaveImage->setEnabled(false);
  } else if (wb->ReadyState() == READYSTATE_COMPLETE && !FSave->Running() && !FCapture->Running()) {
    btnSaveImage->setEnabled(true);
  }
  if (FDocumentWindow) return;
  // The chain window -> viewport -> browser -> the widget that takes the page's input,
  // each a direct child of the one before.
  auto* viewport = findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
  if (!viewport) return;
  auto* browser =
      viewport->viewport()->findChild<TWebBrowser*>(QString(), Qt::FindDirectChildrenOnly);
  if (!browser) return;
  QWidget* document = browser->DocumentWindow();
  if (document && document->parentWidget() == browser) FDocumentWindow = document;
}

void TMainForm::OfferReload(const QString& why) {
  if (FCapture->Running() || FSave->Running()) {
    QTimer::singleShot(200, this, [this, why] { Guarded([&] { OfferReload(why); }); });
    return;
  }
  if (AskToReload) {
    if (AskToReload(why)) wb->page()->triggerAction(QWebEnginePage::Reload);
    return;
  }
  // Asked without a loop of its own: the page and the window go on meanwhile.
  auto* box = new QMessageBox(QMessageBox::Question, QApplication::applicationDisplayName(),
                              why + "\n\n" + tr("Load the map page again?"),
                              QMessageBox::Yes | QMessageBox::No, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::finished, this, [this, box] {
    if (box->clickedButton() == box->button(QMessageBox::Yes))
      wb->page()->triggerAction(QWebEnginePage::Reload);
  });
  box->open();
}

void TMainForm::AppEventsMessage(QObject* target, QEvent* event, bool& handled) {
  const auto type = event->type();
  // Input made while the page is captured is refused, never handled inside the capture.
  if (FCapture && FCapture->Running() && IsUserInput(type)) {
    handled = true;
    return;
  }
  if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) && FDocumentWindow &&
      target == FDocumentWindow && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
    FOverview->Request();
  handled = false;
}

}  // namespace orv
