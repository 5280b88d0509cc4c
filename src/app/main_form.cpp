#include "main_form.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QToolTip>

#include "app/app_events.h"
#include "app/globals.h"
#include "capture/page_capture.h"
#include "capture/save_dialog.h"
#include "capture/save_rules.h"
#include "common/bitmap24.h"
#include "common/convert.h"
#include "common/errors.h"
#include "common/format.h"
#include "common/guard.h"
#include "common/limits.h"
#include "i18n/translate_component.h"
#include "i18n/translator.h"
#include "mapview/combo_box.h"
#include "mapview/size_text.h"
#include "mapview/status_bar.h"
#include "mapview/url_format.h"
#include "mapview/web_browser.h"
#include "overview/image32.h"
#include "settings/inifile.h"

namespace orv {

TMainForm* MainForm = nullptr;
std::string AppBaseName;
std::string ChinaMapUrl = kChinaMapUrl;
std::string GlobalMapUrl = kGlobalMapUrl;
QPointer<QWidget> DocumentWindow;

std::string BaseNameOf(const std::string& executablePath) {
  std::string name = executablePath.substr(executablePath.find_last_of('/') + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

const char* const kSizePresets[] = {"QVGA(320*240)",     "VGA(640*480)",      "SVGA(800*600)",
                                    "XGA(1024*768)",     "720P(1280*720)",    "1080P(1920*1080)",
                                    "Normal(1024*1024)", "Normal(2048*1024)", "Normal(2048*2048)",
                                    "Normal(4096*2048)", "Normal(4096*4096)"};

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
  MainForm = this;
  CreateControls();
  BindEvents();
  Guarded([this] { FormCreate(); });
}

TMainForm::~TMainForm() {
  Guarded([this] { FormDestroy(); });
  if (MainForm == this) MainForm = nullptr;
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
  for (const char* preset : kSizePresets) cbbImageSize->addItem(QString::fromLatin1(preset));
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
  trackbarMapZoomLevel->setRange(0, 20);
  trackbarMapZoomLevel->setValue(10);
  trackbarMapZoomLevel->setTickPosition(QSlider::TicksBelow);
  trackbarMapZoomLevel->setTickInterval(1);
  trackbarMapZoomLevel->setSingleStep(1);
  trackbarMapZoomLevel->setPageStep(2);
  trackbarMapZoomLevel->setToolTip(QStringLiteral("Zoom Level"));

  dlgSavePicture = Named(new TSavePictureDialog(this), "dlgSavePicture");
  dlgSavePicture->SetFilter(QString::fromLatin1(kSavePictureFilter));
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
  AppBaseName = BaseNameOf(S(FExecutablePath));

  SetDefaultDomain(AppBaseName);
  AddResourceStringDomain(AppBaseName);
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

  FMapWidth = 640;
  FMapHeight = 480;
  rgMapLocaleItems->button(0)->setChecked(true);
  LoadSettings();
  ApplyMapSize();
}

void TMainForm::FormDestroy() {
  wb->Stop();
  SaveSettings();
}

// ---- Settings ----

void TMainForm::LoadSettings() {
  const TIniFile ini(SettingsFileName(S(FExecutablePath)));

  cbbPOI->clear();
  for (const std::string& key : ini.ReadSectionKeys("POI_History")) {
    const QString value = Q(ini.ReadString("POI_History", key, ""));
    if (cbbPOI->IndexOfText(value) < 0) cbbPOI->addItem(value);
  }
  FPOIText = ini.ReadString("LastInfo", "POI", "Sanya, China");
  cbbPOI->SetText(Q(FPOIText));

  for (const std::string& key : ini.ReadSectionKeys("Image_Size")) {
    const QString value = Q(ini.ReadString("Image_Size", key, ""));
    if (cbbImageSize->IndexOfText(value) < 0) cbbImageSize->addItem(value);
  }
  cbbImageSize->SetText(Q(ini.ReadString("LastInfo", "ImageSize", "VGA(640*480)")));

  const int32_t zoom = ini.ReadInteger("LastInfo", "ZoomLevel", 10);
  FZoomLevel = zoom;
  trackbarMapZoomLevel->setValue(zoom);  // held within 0..20; its change handler follows

  edImageSizeName.Edit->setText(Q(ini.ReadString("LastInfo", "SizeName", "VGA")));
  FMapWidth = ini.ReadInteger("LastInfo", "Map_Width", 640);
  FMapHeight = ini.ReadInteger("LastInfo", "Map_Height", 480);
  edImageSizeWidth.Edit->setText(QString::number(FMapWidth));
  edImageSizeHeight.Edit->setText(QString::number(FMapHeight));

  ChinaMapUrl = ini.ReadString("Maps", "China", ChinaMapUrl);
  GlobalMapUrl = ini.ReadString("Maps", "Global", GlobalMapUrl);
}

void TMainForm::SaveSettings() {
  TIniFile ini(SettingsFileName(S(FExecutablePath)));
  const QStringList places = cbbPOI->Items();
  for (int i = 0; i < places.size(); ++i)
    ini.WriteString("POI_History", "POI" + std::to_string(i), S(places[i]));
  const QStringList sizes = cbbImageSize->Items();
  for (int i = 0; i < sizes.size(); ++i)
    ini.WriteString("Image_Size", "Size" + std::to_string(i), S(sizes[i]));
  ini.WriteString("LastInfo", "POI", FPOIText);
  ini.WriteInteger("LastInfo", "ZoomLevel", FZoomLevel);
  ini.WriteString("LastInfo", "ImageSize", S(cbbImageSize->Text()));
  ini.WriteString("LastInfo", "SizeName", S(edImageSizeName.Edit->text()));
  ini.WriteInteger("LastInfo", "Map_Width", FMapWidth);
  ini.WriteInteger("LastInfo", "Map_Height", FMapHeight);
  ini.WriteString("Maps", "China", ChinaMapUrl);
  ini.WriteString("Maps", "Global", GlobalMapUrl);
  ini.UpdateFile();
}

// ---- Map request ----

void TMainForm::btnGoClick() {
  wb->SetSilent(true);
  if (FPOIText.empty()) return;
  FMapUrlFormat = MapLocaleIndex() == 0 ? ChinaMapUrl : GlobalMapUrl;
  wb->Stop();
  const std::string url = FormatMapUrl(FMapUrlFormat, FPOIText, FZoomLevel);
  wb->Navigate(Q(url));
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
  const SizeText size = ParseSizeText(S(cbbImageSize->Text()));
  edImageSizeName.Edit->setText(Q(size.Description));
  FMapWidth = size.Width;
  FMapHeight = size.Height;
  edImageSizeWidth.Edit->setText(QString::number(size.Width));
  edImageSizeHeight.Edit->setText(QString::number(size.Height));
  QCoreApplication::processEvents();
  ApplyMapSize();
}

void TMainForm::edImageSizeWidthChange() {
  FMapWidth = IntOrDefault(S(edImageSizeWidth.Edit->text()), FMapWidth);
  FMapHeight = IntOrDefault(S(edImageSizeHeight.Edit->text()), FMapHeight);
  ApplyMapSize();
}

void TMainForm::ApplyMapSize() {
  if (!PictureSizeFits(FMapWidth, FMapHeight)) {
    // The values stay as typed; the browser keeps its size. One message per size asked
    // for, so that window resizes do not repeat it.
    if (FRefusedWidth == FMapWidth && FRefusedHeight == FMapHeight) return;
    FRefusedWidth = FMapWidth;
    FRefusedHeight = FMapHeight;
    Guarded([this] {
      throw Exception(
          Format(ResStr("A map page of %d x %d pixels is too large: at most %d pixels on a "
                        "side and %d million pixels in all (such as %d x %d) can be captured"),
                 {FMapWidth, FMapHeight, kMaxPictureSide,
                  static_cast<int32_t>(kMaxPicturePixels / 1000000), kMaxPictureSquare,
                  kMaxPictureSquare}));
    });
    return;
  }
  FRefusedWidth = FRefusedHeight = -1;
  // Zero and negative sizes give an empty page area.
  wb->resize(std::max(0, FMapWidth), wb->height());
  wb->resize(wb->width(), std::max(0, FMapHeight));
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

void TMainForm::DrawPageToBitmap(Bitmap24& bitmap) { orv::DrawPageToBitmap(*wb, bitmap); }

void TMainForm::DrawPageToBitmap32() { orv::DrawPageToBitmap32(*wb, imgBirdSee32->Bitmap); }

void TMainForm::RefreshOverview() {
  ++FOverviewRefreshes;
  DrawPageToBitmap32();
  imgBirdSee32->RefreshNow();
}

void TMainForm::btnSaveImageClick() { SaveImage(); }

void TMainForm::dlgSavePictureTypeChange() {
  if (const auto ext = DefaultExtForFilterIndex(dlgSavePicture->CurrentFilterIndex()))
    dlgSavePicture->SetDefaultExt(Q(*ext));
}

void TMainForm::SaveImage() {
  Bitmap24 picture;
  if (!dlgSavePicture->Execute(this)) return;
  picture.SetSize(FMapWidth, FMapHeight);
  DrawPageToBitmap(picture);
  FSaveFormat = SaveFormatFromFilterIndex(dlgSavePicture->FilterIndex(), FSaveFormat);
  const std::string ext = ExtensionForFormat(FSaveFormat);
  dlgSavePicture->SetDefaultExt(Q(ext));
  const std::string outputName = ReplaceExtension(S(dlgSavePicture->FileName()), ext);
  WritePicture(picture, FSaveFormat, outputName);
}

void TMainForm::wbDocumentComplete(const QString&) { RefreshOverview(); }

void TMainForm::wbDownloadComplete() {
  if (wb->ReadyState() == READYSTATE_COMPLETE) RefreshOverview();
}

// ---- Watch timer and click hook ----

void TMainForm::timerUpdateBirdSeeTimer() {
  if (wb->Busy()) {
    btnSaveImage->setEnabled(false);
    QCoreApplication::processEvents();
  } else if (wb->ReadyState() == READYSTATE_COMPLETE) {
    btnSaveImage->setEnabled(true);
  }
  if (DocumentWindow) return;
  // The chain window -> viewport -> browser -> the widget that takes the page's input,
  // each a direct child of the one before.
  auto* viewport = findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
  if (!viewport) return;
  auto* browser =
      viewport->viewport()->findChild<TWebBrowser*>(QString(), Qt::FindDirectChildrenOnly);
  if (!browser) return;
  QWidget* document = browser->DocumentWindow();
  if (document && document->parentWidget() == browser) DocumentWindow = document;
}

void TMainForm::AppEventsMessage(QObject* target, QEvent* event, bool& handled) {
  const auto type = event->type();
  if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) && DocumentWindow &&
      target == DocumentWindow && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
    RefreshOverview();
  handled = false;
}

}  // namespace orv
