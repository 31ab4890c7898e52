// The metrics as a text file (node exporter's textfile collector reads such
// files), replaced whole by a rename, so that a reader sees the last file or
// the one before, never a part of one. The file is written beside its
// final name, hidden and without the .prom ending that collector reads.
// watch removes it when it ends.
//
// Threading: the main thread alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ndcli {

class MetricsState;

class MetricsFile {
 public:
  // Writes the file once. Throws UsageError, with the system's reason, when
  // it cannot be written.
  MetricsFile(const std::string& path, std::shared_ptr<const MetricsState> state);
  // Removes the file: a state nobody keeps up to date any more must not be
  // read as the present one.
  ~MetricsFile();
  MetricsFile(const MetricsFile&) = delete;
  MetricsFile& operator=(const MetricsFile&) = delete;

  // Writes the file again when the state changed since the last write. A
  // failure is said on standard error once, until a write succeeds again.
  void Update();

 private:
  // True once written; else false with the system's reason in `problem`.
  bool Write(std::string* problem);

  const std::string m_strPath;
  const std::string m_strTemporary;
  const std::shared_ptr<const MetricsState> m_pState;
  uint64_t m_nWritten = 0;  // the state's generation in the file
  bool m_bFailing = false;
};

}  // namespace ndcli
