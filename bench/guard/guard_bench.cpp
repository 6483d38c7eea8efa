// Reports how long the shell-command guard takes for a typical one-line
// command and for a command text of the full 256 KiB, and the peak heap the
// latter needs. Not a test: it prints figures and exits 0.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "guard/assessment.h"

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void count_allocation(std::size_t n) {
  std::size_t now = live_bytes.fetch_add(n) + n;
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Every allocation carries its size in front of it so that the live total
// can be kept.
void* operator new(std::size_t n) {
  auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
  if (!p) throw std::bad_alloc();
  *p = n;
  count_allocation(n);
  return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}

void operator delete(void* p) noexcept {
  if (!p) return;
  auto* base = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
  live_bytes.fetch_sub(*base);
  std::free(base);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using fernquill::guard::assess_command;
using fernquill::guard::GuardAssessment;
using fernquill::guard::ShellDialect;

struct Measure {
  double micros_per_call = 0;
  std::size_t findings = 0;
  bool assessed = false;
};

Measure time_assessment(const std::string& text, ShellDialect dialect, int iterations) {
  Measure m;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) {
    GuardAssessment a = assess_command(text, dialect, std::string_view("/srv/app"));
    m.findings = a.findings.size();
    m.assessed = a.assessed();
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  m.micros_per_call = std::chrono::duration<double, std::micro>(elapsed).count() / iterations;
  return m;
}

std::size_t peak_heap_of(const std::string& text, ShellDialect dialect) {
  std::size_t before = live_bytes.load();
  peak_bytes.store(before);
  GuardAssessment a = assess_command(text, dialect, std::string_view("/srv/app"));
  (void)a;
  return peak_bytes.load() - before;
}

std::string fill_to_limit(const std::string& line) {
  std::string text;
  while (text.size() + line.size() <= fernquill::guard::max_command_bytes) text += line;
  return text;
}

void report(const char* label, const std::string& text, ShellDialect dialect, int iterations) {
  Measure m = time_assessment(text, dialect, iterations);
  std::size_t heap = peak_heap_of(text, dialect);
  std::printf("%-44s %8zu bytes  %12.1f us/assessment  peak heap %8.1f KiB  %s, %zu findings\n", label, text.size(),
              m.micros_per_call, static_cast<double>(heap) / 1024.0, m.assessed ? "assessed" : "unassessed",
              m.findings);
}

}  // namespace

int main() {
  report("one line: sudo systemctl restart nginx", "sudo systemctl restart nginx && journalctl -u nginx -n 50",
         ShellDialect::posix, 20000);
  report("one line: rm -rf with cd", "cd /var/www && rm -rf ./releases/old && ls -la", ShellDialect::posix, 20000);
  report("one line: PowerShell Remove-Item", "Remove-Item -Recurse -Force C:\\inetpub\\old; Get-ChildItem C:\\",
         ShellDialect::powershell, 20000);
  report("256 KiB: many commands", fill_to_limit("cd /srv/app && tar xzf build.tgz -C ./out && rm -rf ./tmp/cache\n"),
         ShellDialect::posix, 5);
  report("256 KiB: one here-document", "cat <<'EOF' > /tmp/data\n" + fill_to_limit("0123456789abcdef\n").substr(40) +
                                           "EOF\n",
         ShellDialect::posix, 5);
  report("256 KiB: one quoted word", "echo '" + std::string(fernquill::guard::max_command_bytes - 8, 'x') + "'",
         ShellDialect::posix, 5);
  report("256 KiB: variables and loops",
         fill_to_limit("for d in a b c; do X=/srv/$d; cd \"$X\" && rm -rf \"$X\"/tmp; done\n"), ShellDialect::posix, 3);
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("process peak resident size: %ld KiB\n", usage.ru_maxrss);
  return 0;
}
