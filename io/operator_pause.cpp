/*
 * Puts a message and prompt on standard output. It then either reads the operator's answer from
 * the console or, when standard input is neither a terminal nor a socket, announces the kill
 * command and waits for SIGTERM. End of input, or an answer that does not resume, stops the run.
 */
#include "io/operator_pause.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

#include "io/descriptor_output.hpp"
#include "io/diagnostics.hpp"
#include "io/input_source.hpp"
#include "io/list_directed.hpp"
#include "io/signals.hpp"

namespace vantrel::io {

namespace {

// A non-zero flush result is reported through fail_console_write.
void write_stdout(DescriptorOutput& out) {
  if (const int failure = out.flush(); failure != 0) fail_console_write(failure);
}

bool is_socket(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  // Only a socket lets SO_TYPE succeed; any other descriptor fails the call.
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
}

// Tells the operator of a background run how to resume it.
void announce_resume_signal() {
  DescriptorOutput out(STDOUT_FILENO);
  out << "To continue from background, execute 'kill -" << 15LL << " "
      << static_cast<long long>(::getpid()) << "'\n";
  write_stdout(out);
}

}  // namespace

bool pause_answer_resumes(std::string_view answer) {
  while (!answer.empty() && answer.front() == ' ') answer.remove_prefix(1);
  while (!answer.empty() && answer.back() == ' ') answer.remove_suffix(1);
  constexpr std::string_view kWord = "CONTINUE";
  // A longer answer can't be a leading part: "CONT" resumes, while "CONTINUED" is rejected here.
  if (answer.size() > kWord.size()) return false;
  for (std::size_t i = 0; i < answer.size(); ++i) {
    char c = answer[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kWord[i]) return false;
  }
  return true;
}

void operator_pause(std::string_view message) {
  {
    // The scope flushes the prompt before any wait or read.
    DescriptorOutput out(STDOUT_FILENO);
    out << message << "\n" << "PAUSE prompt> ";
    write_stdout(out);
  }

  // No terminal to ask: SIGTERM resumes the run.
  if (::isatty(STDIN_FILENO) != 1 && !is_socket(STDIN_FILENO)) {
    wait_for_resume_signal(announce_resume_signal);
    return;
  }

  InputSource& in = console_input();
  char answer[80];
  std::size_t length = 0;
  const ReadStatus status = read_pause_answer(in, answer, length);
  if (status == ReadStatus::end_of_file) stop_run();
  if (status != ReadStatus::ok) {
    // Only read_error carries the system's error number; other failures pass 0.
    fail_console_read(static_cast<int>(status), status == ReadStatus::read_error ? in.os_error() : 0);
  }
  if (!pause_answer_resumes(std::string_view(answer, length))) stop_run();
}

}  // namespace vantrel::io
