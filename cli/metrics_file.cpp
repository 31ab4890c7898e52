/*
 * Renders the metrics state as Prometheus text and puts it in place through a temporary file and a
 * rename. The constructor writes once, so a bad path fails at the start; Update then writes again
 * only when the state's generation differs from the one in the file, or after a failure. A write
 * that fails removes its temporary file and leaves the previous metrics standing.
 */
#include "metrics_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <prometheus/text_serializer.h>

#include "metrics_state.h"
#include "usage_error.h"

namespace ndcli {

namespace {

std::string TemporaryBeside(const std::string& path) {
  const std::filesystem::path p(path);
  // In the same folder, so that the rename stays within one file system: out/net.prom gives
  // out/.net.prom.tmp.
  return (p.parent_path() / ("." + p.filename().string() + ".tmp")).string();
}

}  // namespace

MetricsFile::MetricsFile(const std::string& path, std::shared_ptr<const MetricsState> state)
    : m_strPath(path), m_strTemporary(TemporaryBeside(path)), m_pState(std::move(state)) {
  std::string problem;
  std::error_code ignored;
  const bool folder = std::filesystem::path(path).filename().empty() || std::filesystem::is_directory(path, ignored);
  if (folder) problem = "it is a folder, not a file";
  if (folder || !Write(&problem)) {
    throw UsageError("--metrics-file " + path + ": cannot write it: " + problem, See::kNothing);
  }
}

// Not run when the constructor throws, so a file already at the path then stays.
MetricsFile::~MetricsFile() { std::remove(m_strPath.c_str()); }

void MetricsFile::Update() {
  if (m_pState->Generation() == m_nWritten && !m_bFailing) return;
  std::string problem;
  if (Write(&problem)) {
    m_bFailing = false;
  } else if (!m_bFailing) {
    m_bFailing = true;
    std::fprintf(stderr, "netdetect: cannot write the metrics to %s: %s (trying again at the next change)\n",
                 m_strPath.c_str(), problem.c_str());
  }
}

bool MetricsFile::Write(std::string* problem) {
  // Read before Families: a change that comes in between leaves the older number in m_nWritten,
  // and the next Update writes again. Read afterwards, that change could be missed.
  const uint64_t generation = m_pState->Generation();
  std::ostringstream text;
  prometheus::TextSerializer().Serialize(text, m_pState->Families());
  const std::string bytes = text.str();

  std::FILE* file = std::fopen(m_strTemporary.c_str(), "w");
  if (file == nullptr) {
    *problem = std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Kept because fclose may overwrite errno; fclose can itself fail, as buffered bytes may reach
  // the file only then.
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    *problem = std::strerror(written ? errno : writeError);
    std::remove(m_strTemporary.c_str());
    return false;
  }
  if (std::rename(m_strTemporary.c_str(), m_strPath.c_str()) != 0) {
    *problem = std::strerror(errno);
    std::remove(m_strTemporary.c_str());
    return false;
  }
  m_nWritten = generation;
  return true;
}

}  // namespace ndcli
