#include "cli/page_attribution.h"

#include <QPointer>
#include <memory>

#include "mapview/async_wait.h"
#include "mapview/web_browser.h"

namespace orv::cli {

namespace {

// The controls of the map libraries, their text part first (an OpenLayers control also
// holds its button's label). textContent, not innerText: a collapsed control still says it.
constexpr const char* kAttributionScript =
    "(function(){var s=['[data-attribution]','.leaflet-control-attribution',"
    "'.ol-attribution ul','.ol-attribution','.maplibregl-ctrl-attrib-inner',"
    "'.maplibregl-ctrl-attrib','.mapboxgl-ctrl-attrib-inner'];"
    "for(var i=0;i<s.length;i++){var e=document.querySelector(s[i]);if(!e)continue;"
    "var t=(e.getAttribute('data-attribution')||e.textContent||'').replace(/\\s+/g,' ').trim();"
    "if(t)return t;}return '';})()";

}  // namespace

QCoro::Task<std::string> ReadPageAttribution(TWebBrowser& wb, const QObject* lifetime,
                                             QDeadlineTimer bound) {
  struct Answer {
    bool given = false;
    QString text;
  };
  const auto answer = std::make_shared<Answer>();
  TWake answered(lifetime);
  const QPointer<TWakeSignal> wake = answered.Signal();
  wb.AskText(QString::fromLatin1(kAttributionScript), [answer, wake](const QString& text) {
    answer->given = true;
    answer->text = text;
    if (wake) wake->Notify();
  });
  while (!answer->given)
    if (!co_await answered.Next(bound)) break;
  QString text = answer->text;
  for (QChar& c : text)
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) c = ' ';
  text = text.simplified();
  if (text.size() > kMaxPageAttribution) {
    qsizetype keep = kMaxPageAttribution - 1;
    if (text.at(keep - 1).isHighSurrogate()) --keep;  // never half a character
    text = text.left(keep) + QChar(0x2026);
  }
  co_return text.toStdString();
}

}  // namespace orv::cli
