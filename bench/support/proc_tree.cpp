#include "support/proc_tree.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstring>
#include <map>

namespace orv::bench {

namespace {
// A "Name:   123 kB" line's number.
long FieldKiB(const QString& file, const char* field) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const size_t n = std::strlen(field);
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(field) && line.size() > static_cast<int>(n) && line[n] == ':')
      return line.mid(static_cast<int>(n) + 1).trimmed().split(' ').value(0).toLong();
  return 0;
}
}  // namespace

std::vector<long> Descendants(long root) {
  std::map<long, std::vector<long>> children;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool numeric = false;
    const long pid = entry.toLong(&numeric);
    if (!numeric) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    // The name may hold spaces and parentheses: the fields start after the last ')'.
    const QByteArray line = stat.readAll();
    children[line.mid(line.lastIndexOf(')') + 2).split(' ').value(1).toLong()].push_back(pid);
  }
  std::vector<long> found, pending = children[root];
  while (!pending.empty()) {
    const long pid = pending.back();
    pending.pop_back();
    found.push_back(pid);
    for (long child : children[pid]) pending.push_back(child);
  }
  return found;
}

long StatusKiB(long pid, const char* field) {
  return FieldKiB(QStringLiteral("/proc/%1/status").arg(pid), field);
}

unsigned long long CpuTicks(long pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  // The name may hold spaces and parentheses: the fields start after the last ')'.
  const QByteArray line = stat.readAll();
  const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
  return f.size() < 13 ? 0 : f[11].toULongLong() + f[12].toULongLong();  // fields 14 and 15
}

long PssKiB(long pid) { return FieldKiB(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss"); }

long TreePssKiB(long root) {
  long sum = PssKiB(root);
  for (long pid : Descendants(root)) sum += PssKiB(pid);
  return sum;
}

}  // namespace orv::bench
