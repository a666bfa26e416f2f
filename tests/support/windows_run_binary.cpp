/*
 * Starts a program on Windows and returns its outputs and status in the form that the POSIX side
 * uses. spawn turns the arguments into one quoted command line and the settings into one
 * environment block, and passes the child inheritable handles for its three standard streams. It
 * closes its own copies of these right after the start, since the readers see the end of a pipe
 * when the last write handle is gone. Two threads empty the pipes while the calling thread waits
 * for the process, so that a full pipe cannot hold up the child.
 */
#include <windows.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

#include "support/run_binary.h"

namespace korvant::testing {

// Windows has no "nobody" to run as.
bool can_drop_privileges() {
  return false;
}

namespace {
std::wstring wide(const std::string& utf8) {
  // MultiByteToWideChar fails on a length of zero, so empty text is answered here. Below, the
  // first call measures and the second converts; with the length given, no closing NUL is counted.
  if (utf8.empty()) return {};
  int size =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
  return text;
}

// One argument as CommandLineToArgvW splits it back: in quotes, a quote after its
// backslashes doubled and escaped, the backslashes before the closing quote doubled.
std::wstring quoted(const std::wstring& argument) {
  // Quotes are put around each argument, needed or not, so that an empty one or one with spaces
  // stays a single argument.
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // In front of a quote, n backslashes become 2n + 1: a\"b goes out as a\\\"b. In front of
    // another character they stay as they are.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// This process's environment with the run's settings over it, as CreateProcessW takes it:
// NAME=value strings sorted by name, case ignored, each ended by a NUL, and one NUL more.
std::wstring environment_for(const run_options& options) {
  std::map<std::wstring, std::wstring> entries;
  auto add = [&](const std::wstring& entry) {
    // Searching from the second character allows for the entries that Windows keeps for drives,
    // such as "=C:=C:\dir", whose name itself begins with "=".
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    // The key in capitals makes "Path" and "PATH" one variable. The later entry replaces the
    // earlier, with its own spelling.
    for (wchar_t& c : name) c = static_cast<wchar_t>(::towupper(c));
    entries[name] = entry;
  };
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* at = block; *at != L'\0'; at += std::wcslen(at) + 1) add(at);
  ::FreeEnvironmentStringsW(block);
  // A UTF-8 locale, as the screens that the tests expect show "√"; a test may name another.
  for (const char* setting : {"TERM=dumb", "LANG=C.UTF-8"}) add(wide(setting));
  // Added last, so that a test's settings win over the two above and over the inherited ones.
  for (const std::string& setting : options.env) add(wide(setting));
  std::wstring result;
  for (const auto& [name, entry] : entries) result += entry + L'\0';
  return result + L'\0';
}

// CreatePipe with null attributes makes handles that are not inherited. Marking just the write
// ends keeps the read ends out of the child.
HANDLE inheritable(HANDLE handle) {
  ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

// Standard input: the bytes of `input` from a file that goes when it is closed, or NUL.
HANDLE input_for(const run_options& options) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (options.input.empty()) {
    return ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr);
  }
  const std::wstring name = (std::filesystem::temp_directory_path() /
                             ("korvant-input-" + std::to_string(::GetCurrentThreadId()) + "-" +
                              std::to_string(::GetTickCount64())))
                                .wstring();
  // The file goes when its last handle is closed, the child's included, so the parent may close
  // its own right after the start. CREATE_NEW fails on a name already taken instead of reusing
  // that file.
  HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                              CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write the input");
  DWORD put = 0;
  if (!::WriteFile(file, options.input.data(), static_cast<DWORD>(options.input.size()), &put,
                   nullptr) ||
      put != options.input.size()) {
    throw std::runtime_error("cannot write the input");
  }
  ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  // The child's handle shares this one's file position; without the return to the start it would
  // begin reading at the end.
  return file;
}

void drain(HANDLE from, std::string& into) {
  char buffer[65536];
  DWORD got = 0;
  // ReadFile fails once the last write handle is closed, which is the normal way out of this loop.
  while (::ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0)
    into.append(buffer, got);
  ::CloseHandle(from);
}
}  // namespace

run_result spawn(const std::string& program, const std::vector<std::string>& args,
                 const run_options& options) {
  // Refusing is better than ignoring an option, as the test would then check a run it did not ask
  // for.
  if (options.terminal || options.file_size_limit != 0 || options.open_files_limit != 0 ||
      options.as_nobody || options.thread_limit != 0 || options.output_reader_gone ||
      !options.ignored_signals.empty()) {
    throw std::runtime_error("the run asks for what Windows does not have");
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!::CreatePipe(&out_read, &out_write, nullptr, 0) ||
      !::CreatePipe(&err_read, &err_write, nullptr, 0)) {
    throw std::runtime_error("pipe failed");
  }
  HANDLE out = inheritable(out_write);
  // The pipe is kept and read here too, but the child's standard output bypasses it, so `out`
  // stays empty.
  if (!options.output_file.empty()) {
    out = ::CreateFileW(wide(options.output_file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                        CREATE_ALWAYS, 0, nullptr);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input_for(options);
  startup.hStdOutput = out;
  startup.hStdError = inheritable(err_write);
  // The program comes first, as its own argument 0. The string is not const because CreateProcessW
  // may write to the buffer it is given.
  std::wstring command_line = quoted(wide(program));
  for (const std::string& arg : args) command_line += L" " + quoted(wide(arg));
  std::wstring environment = environment_for(options);
  const std::wstring cwd = wide(options.cwd);
  PROCESS_INFORMATION process{};
  // A relative `program` is resolved from this process's directory, not from the run's `cwd`. The
  // flag tells the system that the environment block holds wide characters.
  const bool started =
      ::CreateProcessW(std::filesystem::absolute(program).wstring().c_str(), command_line.data(),
                       nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, environment.data(),
                       cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
  ::CloseHandle(startup.hStdInput);
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  // Without an output file both names hold the same handle, which must not be closed twice.
  if (out != out_write) ::CloseHandle(out);
  if (!started) {
    ::CloseHandle(out_read);
    ::CloseHandle(err_read);
    throw std::runtime_error("cannot start " + program);
  }
  run_result result;
  // Each thread appends to a string of its own, so no lock is needed; `result` may be read after
  // both joins.
  std::thread out_reader([&] { drain(out_read, result.out); });
  std::thread err_reader([&] { drain(err_read, result.err); });
  if (options.while_running) options.while_running(static_cast<int>(process.dwProcessId));
  ::WaitForSingleObject(process.hProcess, INFINITE);
  out_reader.join();
  err_reader.join();
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  // korvant ends as a signal would have ended it with 128 + n, as a POSIX shell shows it.
  result.status = static_cast<int>(code);
  // 143 gives signal 15, and the status stays 143. Larger codes, such as 0xC0000005 for an access
  // violation, leave the signal at 0.
  if (code > 128 && code < 160) result.signal = static_cast<int>(code) - 128;
  return result;
}

}  // namespace korvant::testing
