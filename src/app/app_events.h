// A hook on every event that the application delivers, before the receiver sees it.
#pragma once

#include <QObject>
#include <functional>

namespace orv {

class TApplicationEvents : public QObject {
  Q_OBJECT
 public:
  using MessageHandler = std::function<void(QObject* target, QEvent* event, bool& handled)>;
  explicit TApplicationEvents(QObject* parent = nullptr);
  ~TApplicationEvents() override;
  MessageHandler OnMessage;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace orv
