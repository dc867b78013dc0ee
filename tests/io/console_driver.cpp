// Test driver for the console and record-file operations: each argument
// word is an operation, done in order, so that every line, diagnostic and
// exit status can be produced from outside as the program would produce it.
//
//   nosig                 (first only) do not install the signal handlers
//   line TEXT             write_console_line(TEXT)
//   linev TEXT VALUE      write_console_line(TEXT, VALUE)
//   fail N UNIT FILE ERR  fail_io(N, UNIT, FILE, ERR)
//   read2 A B             read_two_integers starting from A, B; shows both
//   name                  read_name_field; shows "[field]"
//   pause MESSAGE         operator_pause(MESSAGE)
//   open NAME             open_record_file(NAME blank-padded to 80 / cut)
//   rewind                rewind_record_file()
//   int V | real V        write_int_record / write_real_record
//   ints N                N integer records 1..N
//   forever               integer records 1, 2, 3, ... until ended
//   wait                  shows "waiting", then sleeps until a signal ends it
//   close                 close_record_files()
//
// After the last operation: stop_run().
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "io/console_line.hpp"
#include "io/console_reads.hpp"
#include "io/diagnostics.hpp"
#include "io/name_field.hpp"
#include "io/operator_pause.hpp"
#include "io/record_file.hpp"
#include "io/signals.hpp"

namespace io = vantrel::io;

namespace {

[[noreturn]] void usage(std::string_view what) {
  const std::string text = "console_driver: bad arguments: " + std::string(what) + "\n";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
  ::_exit(2);
}

std::int32_t to_int(const char* s) { return static_cast<std::int32_t>(std::strtol(s, nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "nosig") == 0) {
    ++i;
  } else {
    io::install_signal_handlers();
  }
  auto next = [&](const char* op) -> const char* {
    if (i >= argc) usage(op);
    return argv[i++];
  };

  while (i < argc) {
    const std::string_view op = argv[i++];
    if (op == "line") {
      io::write_console_line(next("line"));
    } else if (op == "linev") {
      const char* text = next("linev");
      io::write_console_line(text, to_int(next("linev")));
    } else if (op == "fail") {
      const int number = to_int(next("fail"));
      const int unit = to_int(next("fail"));
      const char* file = next("fail");
      io::fail_io(number, unit, file, to_int(next("fail")));
    } else if (op == "read2") {
      std::int32_t first = to_int(next("read2"));
      std::int32_t second = to_int(next("read2"));
      io::read_two_integers(first, second);
      io::write_console_line("first", first);
      io::write_console_line("second", second);
    } else if (op == "name") {
      io::NameField field;
      io::read_name_field(field);
      io::write_console_line("[" + std::string(field.data(), field.size()) + "]");
    } else if (op == "pause") {
      io::operator_pause(next("pause"));
    } else if (op == "open") {
      const std::string_view name = next("open");
      io::NameField field;
      field.fill(' ');
      std::memcpy(field.data(), name.data(), name.size() < field.size() ? name.size() : field.size());
      io::open_record_file(field);
    } else if (op == "rewind") {
      io::rewind_record_file();
    } else if (op == "int") {
      io::write_int_record(to_int(next("int")));
    } else if (op == "real") {
      io::write_real_record(std::strtod(next("real"), nullptr));
    } else if (op == "ints") {
      const std::int32_t n = to_int(next("ints"));
      for (std::int32_t v = 1; v <= n; ++v) io::write_int_record(v);
    } else if (op == "forever") {
      for (std::int32_t v = 1;; ++v) io::write_int_record(v);
    } else if (op == "wait") {
      io::write_console_line("waiting");
      for (;;) ::pause();
    } else if (op == "close") {
      io::close_record_files();
    } else {
      usage(op);
    }
  }
  io::stop_run();
}
