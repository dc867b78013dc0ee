/*
 * Runs the list-directed reads over the shared standard-input source so that callers never see a
 * failure: any status other than ok ends the run.
 */
#include "io/console_reads.hpp"

#include "io/diagnostics.hpp"
#include "io/input_source.hpp"
#include "io/list_directed.hpp"

namespace vantrel::io {

namespace {

// Only a read error passes its errno on, so that the system's text precedes the diagnostic.
void end_on_failure(ReadStatus status, const InputSource& in) {
  if (status != ReadStatus::ok) {
    fail_console_read(static_cast<int>(status), status == ReadStatus::read_error ? in.os_error() : 0);
  }
}

}  // namespace

void read_two_integers(std::int32_t& first, std::int32_t& second) {
  InputSource& in = console_input();
  end_on_failure(parse_two_integers(in, first, second), in);
}

void read_name_field(NameField& field) {
  InputSource& in = console_input();
  end_on_failure(read_name_line(in, field), in);
}

}  // namespace vantrel::io
