// Writes a realistic forum message capture file: many threads interleaved as in a live forum,
// headers in the layout the scanner recognises, subjects in the four forms real captures show,
// bodies with lines of exactly 79 characters and a few longer ones. Streams its output, so any
// size costs the same little memory.
//
// korvant_generate [--size BYTES | --messages N] [--threads N] [--own-threads] [--seed N]
//                  [--listing LIST] FILE
//   --size         stop after at least BYTES bytes (default 10 MB)
//   --messages     write exactly N messages
//   --threads      distinct threads in all (default: one per ten messages)
//   --own-threads  every message in a thread of its own
//   --seed         random seed (default 1); the same arguments give the same file
//   --listing      also write LIST, one line per message in file order, from what the generator
//                  knows rather than from reading FILE: "OFFSET LENGTH THREAD DATE", the thread
//                  numbered 1, 2, ... by its first message and DATE as YYMMDDhhmmss. Every
//                  message is a complete header with CR LF line ends, and no other line starts
//                  with "#", so a scan of FILE must find exactly these; tests check it does.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct rng {
  std::uint64_t s;
  std::uint64_t next() {
    s += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  bool chance(unsigned percent) { return below(100) < percent; }
};

constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* topics[] = {"modem",  "printer",  "BASIC",    "TELCOM", "disk drive",
                                  "RAM",    "ROM",      "display",  "cable",  "battery",
                                  "serial", "cassette", "keyboard", "TEXT",   "bar code"};
constexpr const char* names[] = {"Joel W. Tscherne", "Jim Scheef",    "Alan Rowberg",
                                 "David Spoelstra",  "Tony Anderson", "Phil Wheeler",
                                 "Denny Thomas",     "Paul Globman",  "Ron Bowman"};
constexpr const char* words[] = {"the",    "M100",  "port",  "will",   "program", "with",  "a",
                                 "line",   "BASIC", "ROM",   "to",     "and",     "file",  "you",
                                 "serial", "that",  "it",    "on",     "I",       "have",  "for",
                                 "RS232",  "baud",  "reply", "thanks", "works",   "memory"};

struct thread_info {
  std::uint64_t thread;  // 1 for the first thread started
  std::uint64_t root_number;
  std::uint64_t messages = 0;
  std::string subject;
};

class generator {
 public:
  // `listing` may be null.
  generator(std::FILE* out, std::FILE* listing, std::uint64_t seed)
      : out_(out), listing_(listing), r_{seed} {}

  void message(thread_info& t, std::uint64_t number, std::uint64_t clock) {
    // Now and then a reply was captured late, so its date lies before its neighbours'.
    std::uint64_t when = clock - (r_.chance(10) ? r_.below(3 * 86400) : 0);
    const std::uint64_t offset = bytes_;
    line("#: " + std::to_string(number) + " S8/Tech/Programming");
    line("    " + date(when));
    bool root = t.messages == 0;
    if (root) {
      line(std::string("Sb: ") + (r_.chance(70) ? "#" : "") + t.subject);
    } else {
      line("Sb: #" + std::to_string(t.root_number) + "-" + (r_.chance(50) ? "#" : "") + t.subject);
    }
    std::string from = names[r_.below(std::size(names))];
    line("Fm: " + from + " " + user_id());
    if (root || r_.chance(20)) {
      line(r_.chance(50) ? "To: all" : "To: ALL");
    } else {
      std::string to = std::string("To: ") + names[r_.below(std::size(names))];
      if (r_.chance(70)) to.append(" ").append(user_id());
      if (r_.chance(60)) to.append(" (X)");
      line(to);
    }
    line("");
    body();
    line("");
    ++t.messages;
    if (listing_ != nullptr) {
      calendar_date d(when);
      std::fprintf(listing_, "%llu %llu %llu %02d%02d%02d%02d%02d%02d\n",
                   static_cast<unsigned long long>(offset),
                   static_cast<unsigned long long>(bytes_ - offset),
                   static_cast<unsigned long long>(t.thread), d.year, d.month + 1, d.day, d.hour,
                   d.minute, d.second);
    }
  }

  std::uint64_t bytes() const { return bytes_; }

 private:
  void line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fwrite("\r\n", 1, 2, out_);
    bytes_ += text.size() + 2;
  }

  std::string user_id() {
    return std::to_string(70000 + r_.below(7000)) + "," + std::to_string(100 + r_.below(3900));
  }

  // A simple calendar of 12 months of 28 days keeps every date valid.
  struct calendar_date {
    explicit calendar_date(std::uint64_t t)
        : year(int((89 + t / 86400 / 336) % 100)),
          month(int(t / 86400 / 28 % 12)),
          day(int(t / 86400 % 28 + 1)),
          hour(int(t % 86400 / 3600)),
          minute(int(t % 3600 / 60)),
          second(int(t % 60)) {}
    int year, month, day, hour, minute, second;  // month from 0
  };

  std::string date(std::uint64_t t) {
    calendar_date d(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%s-%02d  %02d:%02d:%02d", d.day, months[d.month], d.year,
                  d.hour, d.minute, d.second);
    return buf;
  }

  std::string text(std::size_t length) {
    std::string s;
    while (s.size() < length) {
      if (!s.empty()) s += ' ';
      s += words[r_.below(std::size(words))];
    }
    s.resize(length);
    if (s.back() == ' ') s.back() = '.';
    return s;
  }

  void body() {
    std::uint64_t lines = 1 + r_.below(9);
    for (std::uint64_t i = 0; i < lines; ++i) {
      std::uint64_t kind = r_.below(100);
      std::size_t length = kind < 8 ? 79 : kind < 10 ? 80 + r_.below(120) : 20 + r_.below(56);
      line(text(length));
    }
  }

  std::FILE* out_;
  std::FILE* listing_;
  rng r_;
  std::uint64_t bytes_ = 0;
};

std::uint64_t number_arg(int& i, int argc, char** argv) {
  if (i + 1 >= argc) {
    std::fprintf(stderr, "korvant_generate: %s needs a number\n", argv[i]);
    std::exit(2);
  }
  const char* option = argv[i];
  const std::string_view text = argv[++i];
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    std::fprintf(stderr, "korvant_generate: %s needs a number, not '%s'\n", option, argv[i]);
    std::exit(2);
  }
  return n;
}

int usage(std::FILE* to, int status) {
  std::fprintf(to,
               "usage: korvant_generate [--size BYTES | --messages N] [--threads N] "
               "[--own-threads] [--seed N] [--listing LIST] FILE\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 10'000'000, messages = 0, threads = 0, seed = 1;
  bool own_threads = false;
  const char* path = nullptr;
  const char* listing_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--size")
      size = number_arg(i, argc, argv);
    else if (a == "--messages")
      messages = number_arg(i, argc, argv);
    else if (a == "--threads")
      threads = number_arg(i, argc, argv);
    else if (a == "--seed")
      seed = number_arg(i, argc, argv);
    else if (a == "--own-threads")
      own_threads = true;
    else if (a == "--listing" && i + 1 < argc)
      listing_path = argv[++i];
    else if (a == "--help" || a == "-h")
      return usage(stdout, 0);
    else if (a.starts_with('-') || path != nullptr)
      return usage(stderr, 2);  // an option it does not know, or a second FILE
    else
      path = argv[i];
  }
  if (path == nullptr) return usage(stderr, 2);
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    std::perror(path);
    return 1;
  }
  static char buffer[1 << 20];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
  std::FILE* listing = nullptr;
  if (listing_path != nullptr && (listing = std::fopen(listing_path, "w")) == nullptr) {
    std::perror(listing_path);
    return 1;
  }

  // Messages average about 500 bytes; that sets the expected count when only a size is given.
  std::uint64_t expected = messages != 0 ? messages : size / 500 + 1;
  if (threads == 0) threads = expected / 10 + 1;
  generator g(out, listing, seed);
  rng r{seed * 7919 + 1};
  std::vector<thread_info> active;  // the threads still being discussed, oldest first
  constexpr std::size_t active_threads = 64;
  std::uint64_t started = 0, number = 100000, clock = 0, written = 0;
  while (messages != 0 ? written < messages : g.bytes() < size) {
    clock += 1 + r.below(600);
    bool start =
        own_threads || active.empty() || (started < threads && r.below(expected) < threads);
    if (start) {
      ++started;
      thread_info t{
          started, number + 1, 0,
          std::string(topics[r.below(std::size(topics))]) + " question " + std::to_string(started)};
      t.subject[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t.subject[0])));
      if (!active.empty() && (active.size() == active_threads || own_threads)) {
        active.erase(active.begin());
      }
      active.push_back(std::move(t));
    }
    thread_info& t = start ? active.back() : active[r.below(active.size())];
    g.message(t, ++number, clock);
    ++written;
  }
  if (std::fclose(out) != 0) {
    std::perror(path);
    return 1;
  }
  if (listing != nullptr && std::fclose(listing) != 0) {
    std::perror(listing_path);
    return 1;
  }
  return 0;
}
