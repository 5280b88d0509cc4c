// GDAL reads and writes files that the file road has already opened (temporaries beside
// their targets, locked, removed on failure) through names of its virtual file system that
// stand for their descriptors. No file is opened again by its name, so a link or a file
// swapped in meanwhile changes nothing, and GDAL makes no file of its own beside them.
#pragma once

#include <string>

namespace orv {

class TGdalFile {
 public:
  // `fd` stays the caller's, open for reading and writing; `fullPath` names the file in
  // messages.
  TGdalFile(int fd, std::string fullPath);
  ~TGdalFile();
  TGdalFile(const TGdalFile&) = delete;
  TGdalFile& operator=(const TGdalFile&) = delete;

  // The name to give GDAL ("/vsiorvanta/3"); any other name under the prefix is no file.
  const std::string& Name() const { return FName; }
  const std::string& FullPath() const { return FFullPath; }
  // The first error of a read or a write into the file (errno), 0 when none.
  int Error() const;

 private:
  std::string FName;
  std::string FFullPath;
};

}  // namespace orv
