// The layer of a PDF's pages (see capture/pdf_writer.h): each page of its picture's size at
// its density, with the job's decorations drawn by the decoration painter on Qt's PDF
// writer, so that titles and attributions stay text (fonts embedded, beyond Latin too) and
// scale bars, north arrows and overlays stay lines. Qt Gui, no widgets; any thread.
#pragma once

#include <string>
#include <vector>

#include "capture/pdf_writer.h"
#include "decor/decor_painter.h"
#include "job/decorations.h"

namespace orv {

struct TPdfLayerPage {
  TPdfPage page;
  Decorations decorations;
  TDecorFrame frame;  // the picture's, in its device pixels
};

// The layer's bytes: one page per entry, in order.
std::string PdfLayer(const std::vector<TPdfLayerPage>& pages);

}  // namespace orv
