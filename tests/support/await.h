// Awaiting a coroutine from a test or a benchmark, whose body is no coroutine: the event
// loop runs until the task has ended, then its result is returned or what it raised is
// raised. (QCoro 0.8's own waitFor never returns for a task that has already ended.)
#pragma once

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <exception>
#include <optional>

namespace orv::test {

namespace detail {
template <typename T>
QCoro::Task<> Into(QCoro::Task<T>& task, std::optional<T>& out, std::exception_ptr& error,
                   bool& done) {
  try {
    out.emplace(co_await task);
  } catch (...) {
    error = std::current_exception();
  }
  done = true;
}

inline QCoro::Task<> Into(QCoro::Task<>& task, std::exception_ptr& error, bool& done) {
  try {
    co_await task;
  } catch (...) {
    error = std::current_exception();
  }
  done = true;
}

inline void RunUntil(const bool& done) {
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
}  // namespace detail

template <typename T>
T Await(QCoro::Task<T>&& task) {
  std::optional<T> out;
  std::exception_ptr error;
  bool done = false;
  QCoro::Task<> into = detail::Into(task, out, error, done);
  detail::RunUntil(done);
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

inline void Await(QCoro::Task<>&& task) {
  std::exception_ptr error;
  bool done = false;
  QCoro::Task<> into = detail::Into(task, error, done);
  detail::RunUntil(done);
  if (error) std::rethrow_exception(error);
}

}  // namespace orv::test
