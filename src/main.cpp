/*
 * Prepares the run state the drivers use, then runs either the scan or the restore as the front
 * end decided; a scan that returns false makes the exit code 2.
 */
#include "app/console.h"
#include "app/ctrl_c.h"
#include "app/front_end.h"
#include "app/run_state.h"
#include "engine/restore_driver.h"
#include "engine/scan_driver.h"
#include "recursion/level_state.h"

int main(int argc, char** argv) {
  install_ctrl_c_handler();
  const RunMode mode = run_front_end(argc, argv);
  run().top_output_path = level().output_path;
  run().start_tick = tick_ms();
  int exit_code = 0;
  if (mode == RunMode::tarnelize) {
    exit_code = run_scan(0.0f, 100.0f) ? 0 : 2;
  } else {
    run_restore();
  }
  wait_for_key();
  return exit_code;
}
