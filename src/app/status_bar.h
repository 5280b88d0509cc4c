// A status bar with panels of set widths that accepts child controls: panel texts are
// drawn by the bar, owner-drawn panels are left to the OnDrawPanel handler, and the last
// panel always reaches the right edge and holds the size grip.
#pragma once

#include <QString>
#include <QWidget>
#include <vector>

#include "mapview/status_layout.h"

class QSizeGrip;

namespace orv {

struct TStatusPanel {
  int Width = 50;
  QString Text;
  Qt::Alignment Alignment = Qt::AlignLeft;
  bool OwnerDraw = false;
};

class TStatusBarEx : public QWidget {
  Q_OBJECT
 public:
  explicit TStatusBarEx(QWidget* parent = nullptr);

  int PanelCount() const { return static_cast<int>(FPanels.size()); }
  void AddPanel(const TStatusPanel& panel);
  const TStatusPanel& Panel(int index) const { return FPanels.at(static_cast<size_t>(index)); }
  // A width equal to the current one changes nothing; another moves the panel edges.
  void SetPanelWidth(int index, int width);
  // A text equal to the current one changes nothing; another invalidates that panel.
  void SetPanelText(int index, const QString& text);
  // The panel's inner rectangle in the bar's client coordinates.
  Rect32 PanelInnerRect(int index) const;
  // How often a panel was invalidated for a text change.
  int TextInvalidations() const { return FTextInvalidations; }

 signals:
  void OnDrawPanel(TStatusBarEx* bar, int panel, const orv::Rect32& rect);
  void OnResize();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int PanelLeft(int index) const;
  int PanelRight(int index) const;

  std::vector<TStatusPanel> FPanels;
  QSizeGrip* FGrip;
  int FTextInvalidations = 0;
};

}  // namespace orv
