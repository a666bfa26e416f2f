/*
 * Gives the tests their system calls on POSIX and Linux, and the memory block that ends at an
 * unreadable page. The plain functions wrap a call or two and turn a failure into an exception,
 * false or an empty optional. Several classes change state that outlives a call (standard input,
 * the CPU mask, a resource limit) and put the saved value back in their destructor, so objects of
 * one kind that overlap must end in reverse order. marking_process instead keeps a forked child
 * alive that holds a mark or lock, and steers it through two pipes.
 */
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/paths.h"
#include "platform/private_file.h"
#include "platform/run_lock.h"
#include "platform/stand_ins.h"
#include "platform/unique_fd.h"
#include "support/guarded_bytes.h"
#include "support/test_system.h"

namespace korvant::testing {

// An empty string is still a value and sets the variable; a value already there is replaced.
void set_environment(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

pipe_ends make_pipe() {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  return {fds[0], fds[1]};
}

void close_descriptor(int fd) {
  ::close(fd);
}

long read_descriptor(int fd, char* data, std::size_t size) {
  return ::read(fd, data, size);
}

int create_file(const std::string& path, bool exclusive) {
  // With O_EXCL a name that exists, even as a symbolic link, makes the call fail.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC), 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  return fd;
}

// In memory, as the fuzzer needs for its speed (these tests run on Linux).
int anonymous_file() {
  int fd = ::memfd_create("korvant-test", 0);
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  return fd;
}

// A size past the present end makes the file longer, filled with zero bytes.
void truncate_file(int fd, std::uint64_t size) {
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) throw std::runtime_error("ftruncate failed");
}

// Descriptor 0 becomes a copy of `fd`, which stays the caller's to close. Input that stdin or
// std::cin has already buffered is not affected.
standard_input_from::standard_input_from(int fd) : saved_(::dup(0)) {
  ::dup2(fd, 0);
}

standard_input_from::~standard_input_from() {
  ::dup2(saved_, 0);
  ::close(saved_);
}

// Meaningful for a command that exited: a result of 768 (3 * 256) gives 3.
int exit_status(int system_result) {
  return WEXITSTATUS(system_result);
}

bool make_fifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

std::optional<std::vector<int>> descriptors_of_files_in(const std::string& dir) {
  std::error_code error;
  std::vector<int> fds;
  // Entries are named by descriptor number and link to what is open there. A link that cannot be
  // read gives an empty target and is passed over.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code ignored;
    std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
    // The added slash keeps "/tmp/a" from matching files in "/tmp/ab". `dir` must be spelled as
    // the kernel shows it: absolute, with symbolic links resolved.
    if (target.rfind(dir + "/", 0) == 0) fds.push_back(std::stoi(entry.path().filename()));
  }
  if (error) return std::nullopt;
  return fds;
}

namespace {
// mincore() as each system declares it: its address and its vector's bytes are of other
// types on the BSDs and macOS than on Linux.
template <typename Address, typename Flag>
int ask_mincore(int (*call)(Address, std::size_t, Flag*), void* at, std::size_t size,
                unsigned char* flags) {
  // Both types are deduced from the address of mincore, so this one body compiles with either
  // declaration.
  return call(static_cast<Address>(at), size, reinterpret_cast<Flag*>(flags));
}
}  // namespace

std::optional<page_residency> resident_pages(const void* data, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The start is rounded up and the end down. With pages of 4096, 10000 bytes at address 5000 run
  // to 15000, which gives 8192 to 12288: one whole page.
  const std::uintptr_t from = (begin + page - 1) / page * page;
  const std::uintptr_t to = (begin + size) / page * page;
  // A range without a whole page can put `to` below `from` (100 bytes at 5000: 4096 and 8192), and
  // the unsigned difference below would wrap.
  if (from >= to) return page_residency{};
  std::vector<unsigned char> in_memory((to - from) / page);
  if (ask_mincore(&::mincore, reinterpret_cast<void*>(from), to - from, in_memory.data()) != 0) {
    return std::nullopt;
  }
  page_residency counted{in_memory.size(), 0};
  // The lowest bit says whether the page is in memory; the others are masked off.
  for (unsigned char flags : in_memory) counted.resident += flags & 1;
  return counted;
}

const bool cpu_pinning::supported = true;

// The mask is held as plain bytes of the size of a cpu_set_t, which keeps that type out of the
// header.
cpu_pinning::cpu_pinning() : saved_(sizeof(cpu_set_t)) {
  if (::sched_getaffinity(0, saved_.size(), reinterpret_cast<cpu_set_t*>(saved_.data())) != 0) {
    throw std::runtime_error("sched_getaffinity failed");
  }
}

cpu_pinning::~cpu_pinning() {
  ::sched_setaffinity(0, saved_.size(), reinterpret_cast<const cpu_set_t*>(saved_.data()));
}

// Counts the mask saved at construction, so a call of pin() does not change the answer.
std::size_t cpu_pinning::allowed() const {
  return static_cast<std::size_t>(CPU_COUNT(reinterpret_cast<const cpu_set_t*>(saved_.data())));
}

// Chooses from the saved mask, not the current one, so a later call can widen the set again. With
// CPUs 2, 3 and 6 saved, a count of 2 gives 2 and 3, and a count of 5 gives all three. A count of
// 0 leaves an empty mask, which the system refuses.
bool cpu_pinning::pin(std::size_t count) {
  const cpu_set_t* saved = reinterpret_cast<const cpu_set_t*>(saved_.data());
  cpu_set_t some;
  CPU_ZERO(&some);
  for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu) {
    if (CPU_ISSET(cpu, saved)) {
      CPU_SET(cpu, &some);
      --count;
    }
  }
  return ::sched_setaffinity(0, sizeof some, &some) == 0;
}

namespace {
int resource_of(resource_limit::kind which) {
  return which == resource_limit::kind::open_files ? RLIMIT_NOFILE : RLIMIT_FSIZE;
}
}  // namespace

const bool resource_limit::supported = true;

resource_limit::resource_limit(kind which, std::uint64_t most) : which_(which) {
  struct rlimit limit;
  ::getrlimit(resource_of(which), &limit);
  saved_ = limit.rlim_cur;
  // The hard limit stays as it is, which lets the destructor raise the soft one again without
  // privileges; a `most` above the hard limit throws.
  limit.rlim_cur = most;
  if (which == kind::file_size) ::signal(SIGXFSZ, SIG_IGN);
  if (::setrlimit(resource_of(which), &limit) != 0) throw std::runtime_error("setrlimit failed");
}

resource_limit::~resource_limit() {
  struct rlimit limit;
  ::getrlimit(resource_of(which_), &limit);
  limit.rlim_cur = saved_;
  ::setrlimit(resource_of(which_), &limit);
  // Comes after the limit is restored, since the signal's default action ends the process.
  if (which_ == kind::file_size) ::signal(SIGXFSZ, SIG_DFL);
}

guarded_bytes::guarded_bytes(const std::string& bytes) : size_(bytes.size()) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Whole pages for the bytes, then the guard page. With pages of 4096, 5000 bytes get a span of
  // 12288 and start at offset 3192, so they end at 8192, where the guard begins. Empty input gets
  // the guard page alone.
  span_ = (bytes.size() + page - 1) / page * page + page;
  void* base = ::mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
  base_ = static_cast<char*>(base);
  // The destructor does not run when a constructor throws, so the mapping is released here.
  if (::mprotect(base_ + span_ - page, page, PROT_NONE) != 0) {
    ::munmap(base_, span_);
    throw std::runtime_error("mprotect failed");
  }
  data_ = base_ + span_ - page - size_;
  if (size_ > 0) std::memcpy(data_, bytes.data(), size_);
}

guarded_bytes::~guarded_bytes() {
  ::munmap(base_, span_);
}

const bool marking_process::supported = true;

marking_process::marking_process(const std::string& path, lock_kind kind) {
  // `ready` brings back one byte, 'y' or 'n'. Nothing is ever written to `done`: the child's read
  // on it returns when the parent closes its end.
  int ready[2];
  int done[2];
  if (::pipe(ready) != 0 || ::pipe(done) != 0) throw std::runtime_error("pipe failed");
  const pid_t other = ::fork();
  if (other < 0) throw std::runtime_error("fork failed");
  if (other == 0) {
    ::close(done[1]);  // so that the parent's close ends the wait below
    // Closing any descriptor of the file would give up the process's locks on it: the one
    // that locks it stays open until the end.
    int error = 0;
    char byte = 'n';
    unique_fd fd;
    if (kind == lock_kind::mark) {
      fd = open_to_read(path, error);
      byte = mark_as_being_sorted(fd.get()).process == 0 ? 'y' : 'n';
    } else if (kind == lock_kind::linked_new_file) {
      private_file file = stand_ins::create(directory_of(path), "new", true);
      byte = file.fd.is_open() && link_private_file(file, path) == 0 ? 'y' : 'n';
      // Moved to the outer `fd`, which lasts until _exit, so that the new file stays open while
      // the parent runs its test.
      fd = std::move(file.fd);
    } else if (fd = unique_fd(::open(path.c_str(), O_RDWR)); fd.is_open()) {
      const bool of_description =
          kind == lock_kind::exclusive_of_description || kind == lock_kind::shared_of_description;
      // The zeroed start and length cover the whole file, however far it grows, and F_OFD_SETLK
      // requires the zeroed l_pid.
      struct flock lock {};
      lock.l_type = kind == lock_kind::shared_of_description ? F_RDLCK : F_WRLCK;
      lock.l_whence = SEEK_SET;
      // F_SETLK does not wait: a conflicting lock held elsewhere gives 'n' at once.
      int command = F_SETLK;
#ifdef F_OFD_SETLK
      if (of_description) command = F_OFD_SETLK;
#else
      if (of_description) command = -1;
#endif
      byte = command != -1 && ::fcntl(fd.get(), command, &lock) == 0 ? 'y' : 'n';
    }
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(done[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  // Blocks until the child has made its attempt, so the mark or lock, if granted, is in place when
  // the constructor returns.
  if (::read(ready[0], &byte, 1) != 1) throw std::runtime_error("the marking process failed");
  for (int fd : {ready[0], ready[1], done[0]}) ::close(fd);
  pid_ = other;
  alone_ = byte == 'y';
  done_ = done[1];
}

void marking_process::stop() {
  // A repeated call does nothing, which lets the destructor follow an explicit stop(). Otherwise
  // closing `done_` ends the child's read, and the wait makes sure that its locks are gone on
  // return.
  if (done_ < 0) return;
  ::close(done_);
  done_ = -1;
  ::waitpid(static_cast<pid_t>(pid_), nullptr, 0);
}

}  // namespace korvant::testing
