// The local map service as a program of its own, for tests that drive the real program
// from outside: prints "PORT <n>" once it listens on 127.0.0.1, then "REQUEST <target>"
// for every map request, one line each, until it is ended.
#include <QCoreApplication>
#include <cstdio>

#include "support/map_server.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  orv::test::MapServer server;
  if (server.Port() == 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  QObject::connect(&server, &orv::test::MapServer::RequestReceived, [](const QString& target) {
    std::printf("REQUEST %s\n", target.toUtf8().constData());
    std::fflush(stdout);
  });
  std::printf("PORT %u\n", static_cast<unsigned>(server.Port()));
  std::fflush(stdout);
  return app.exec();
}
