/*
 * Builds the program's two hooks over the record file and the console; no lambda reads its context
 * pointer, so each hook carries nullptr.
 */
#include "vantrel/table_hooks.hpp"

#include "io/operator_pause.hpp"
#include "io/record_file.hpp"

namespace vantrel::program {

sweep::RecordSink record_file_sink() {
  return {[](void*, std::int32_t v) { io::write_int_record(v); }, [](void*, double v) { io::write_real_record(v); },
          nullptr};
}

sweep::PauseHook console_pause() {
  return {[](void*, std::string_view message) { io::operator_pause(message); }, nullptr};
}

}  // namespace vantrel::program
