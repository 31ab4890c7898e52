// CreateProcessW on the file itself, never through cmd.exe: FindProgram
// accepts only executable images (GetBinaryTypeW), so that a batch file,
// which the system would hand to cmd.exe, is refused before anything runs.
// Every program watch starts runs in one job object, the first program's,
// which the system ends with its last handle (watch's, however watch ends):
// a kill ends what the programs started too, and nothing of theirs outlives
// watch. A program shares watch's console, as a program started from a
// console does: Ctrl-C reaches both.
#include "child_process.h"

#include <windows.h>

#include <cstdio>
#include <stdexcept>

#include <host/windows_text.h>

#include "usage_error.h"

namespace ndcli {

namespace {

std::runtime_error SystemError(const std::string& what, DWORD code) {
  return std::runtime_error(what + ": error " + std::to_string(code));
}

// Why `path` cannot run; empty when it can.
std::string Unrunnable(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return "no such file";
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "not a file";
  DWORD type = 0;
  if (!GetBinaryTypeW(path.c_str(), &type)) return "not an executable image";
  return "";
}

// `path` as CreateProcessW takes it: there a path of MAX_PATH or more fails
// in its \\?\ form too (Wine's, and Windows' without the long-path opt-in),
// so such a path is given in its short form where the volume keeps one.
std::wstring StartablePath(const std::string& path) {
  const std::wstring full = ndhost::SystemPath(path);
  if (full.size() < MAX_PATH) return full;
  const DWORD size = GetShortPathNameW(full.c_str(), nullptr, 0);
  std::wstring brief(size, L'\0');
  const DWORD length = size == 0 ? 0 : GetShortPathNameW(full.c_str(), brief.data(), size);
  if (length == 0 || length >= size) return full;
  brief.resize(length);
  return brief;
}

// One argument as the runtime's command-line parser reads it back.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes double only before a quote.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// The command's environment block with `added` over it, as CreateProcessW
// takes it: NAME=VALUE entries, each ended by a zero, and one zero more.
std::wstring EnvironmentBlock(const ChildProcess::Environment& added) {
  std::wstring block;
  wchar_t* own = GetEnvironmentStringsW();
  for (const wchar_t* entry = own; *entry != L'\0'; entry += wcslen(entry) + 1) {
    std::wstring text(entry);
    // Entries of the drives' folders start with '=' ("=C:=C:\\dir").
    std::wstring name = text.substr(0, text.find(L'=', 1));
    bool replaced = false;
    for (const auto& [addedName, value] : added) {
      replaced = replaced || CompareStringOrdinal(name.c_str(), -1, ndhost::WideFromUtf8(addedName).c_str(), -1, TRUE) == CSTR_EQUAL;
    }
    if (!replaced) block += text + L'\0';
  }
  FreeEnvironmentStringsW(own);
  for (const auto& [name, value] : added) block += ndhost::WideFromUtf8(name) + L'=' + ndhost::WideFromUtf8(value) + L'\0';
  return block + L'\0';
}

// An inheritable copy of a standard handle of this process; null when it
// has none.
HANDLE Inheritable(DWORD which) {
  HANDLE own = GetStdHandle(which);
  HANDLE copy = nullptr;
  if (own == nullptr || own == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

// The first runnable `file` in the folders of PATH, in order; empty when
// none has one. PATH alone: the system's own search (SearchPathW without a
// path, CreateProcessW without an application) looks in the working folder
// first, where anyone who can write there could leave a program of that name.
std::wstring OnPath(const std::wstring& file) {
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring list(size, L'\0');
  list.resize(size == 0 ? 0 : GetEnvironmentVariableW(L"PATH", list.data(), size));
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring folder = list.substr(start, end - start);
    start = end + 1;
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') folder = folder.substr(1, folder.size() - 2);
    if (folder.empty()) continue;  // not the working folder: an empty entry names nothing
    const std::wstring candidate = folder + (folder.back() == L'\\' || folder.back() == L'/' ? L"" : L"\\") + file;
    if (Unrunnable(ndhost::SystemPath(ndhost::Utf8FromWide(candidate))).empty()) return candidate;
  }
  return {};
}

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.empty()) throw UsageError("--exec: the program name is empty");
  std::string path = name;
  if (name.find_first_of("/\\:") == std::string::npos) {
    // ".exe" assumed where the name has no extension, as CreateProcessW does.
    const std::wstring wide = ndhost::WideFromUtf8(name);
    path = ndhost::Utf8FromWide(OnPath(name.find('.') == std::string::npos ? wide + L".exe" : wide));
    if (path.empty()) throw UsageError("--exec: no program '" + name + "' found on PATH");
  }
  std::string why = Unrunnable(ndhost::SystemPath(path));
  if (!why.empty()) throw UsageError("--exec: cannot run '" + name + "': " + why);
  return path;
}

std::string DescribeFailure(const ChildEnd& end) {
  if (end.killed) return "was terminated";
  if (end.code == 0) return "";
  const unsigned code = static_cast<unsigned>(end.code);
  if (code < 256) return "exited with status " + std::to_string(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  return std::string("exited with status ") + hex;
}

namespace {

// The job of a group: every program watch starts, and whatever they start,
// which the system puts in its parent's job. Ended when its last handle
// closes, with watch too however watch ends.
struct Job {
  HANDLE handle = nullptr;
  bool killed = false;  // TerminateJobObject was called
  ~Job() { CloseHandle(handle); }
};

std::shared_ptr<Job> NewJob() {
  auto job = std::make_shared<Job>();
  job->handle = CreateJobObjectW(nullptr, nullptr);
  if (job->handle == nullptr) throw SystemError("cannot make a job", GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job->handle, JobObjectExtendedLimitInformation, &limits, sizeof limits))
    throw SystemError("cannot set the job's limits", GetLastError());
  return job;
}

}  // namespace

struct ChildProcess::System {
  std::shared_ptr<Job> job;  // the leader's, shared by the programs that joined it
  HANDLE process = nullptr;
  bool terminated = false;
};

ChildProcess::ChildProcess(const std::string& path, const std::string& argument, const Environment& added,
                           const ChildProcess* group)
    : m_pSystem(std::make_unique<System>()) {
  m_pSystem->job = group != nullptr ? group->m_pSystem->job : NewJob();
  const std::wstring application = StartablePath(path);
  std::wstring commandLine = Quoted(ndhost::WideFromUtf8(path)) + L" " + Quoted(ndhost::WideFromUtf8(argument));
  std::wstring environment = EnvironmentBlock(added);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE output = Inheritable(STD_OUTPUT_HANDLE);
  HANDLE error = Inheritable(STD_ERROR_HANDLE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;

  PROCESS_INFORMATION started{};
  // Suspended until it is in the job: nothing it starts can escape it.
  BOOL ok = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, environment.data(), nullptr, &startup,
                           &started);
  const DWORD startError = GetLastError();
  for (HANDLE h : {input, output, error}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (!ok) throw SystemError("cannot start " + path, startError);
  m_pSystem->process = started.hProcess;
  if (!AssignProcessToJobObject(m_pSystem->job->handle, started.hProcess)) {
    const DWORD jobError = GetLastError();
    TerminateProcess(started.hProcess, 1);
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    WaitForSingleObject(started.hProcess, INFINITE);  // ends: terminated
    CloseHandle(started.hProcess);
    throw SystemError("cannot put " + path + " in a job", jobError);
  }
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
}

ChildProcess::~ChildProcess() {
  if (!m_End) {
    Kill();
    WaitForSingleObject(m_pSystem->process, INFINITE);  // ends: terminated
  }
  CloseHandle(m_pSystem->process);
  // The leader's goes last, the job with it: what is left of the group ends.
}

std::optional<ChildEnd> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (m_End) return m_End;
  if (WaitForSingleObject(m_pSystem->process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(m_pSystem->process, &code);
  m_End = ChildEnd{m_pSystem->terminated, static_cast<int>(code)};
  return m_End;
}

// Ctrl-C or Ctrl-Break would reach every process of the console, watch
// too; the job is ended after the grace instead.
void ChildProcess::Terminate() {}

// A killed job is ended: its processes go without anything more of theirs
// running, whether or not the system has finished counting them out.
bool ChildProcess::GroupEnded() const {
  if (m_pSystem->job->killed) return true;
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (!QueryInformationJobObject(m_pSystem->job->handle, JobObjectBasicAccountingInformation, &accounting,
                                 sizeof accounting, nullptr))
    return m_End.has_value();
  return accounting.ActiveProcesses == 0;
}

void ChildProcess::Kill() {
  if (!m_End) m_pSystem->terminated = true;
  if (m_pSystem->job->killed) return;
  m_pSystem->job->killed = true;
  TerminateJobObject(m_pSystem->job->handle, 1);
}

}  // namespace ndcli
