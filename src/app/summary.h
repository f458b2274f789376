#pragma once

// End of each level's scan: closes its files and removes its temporary
// files; at depth 0 it first ends the compressed body and then reports the
// new size, the elapsed time, the stream statistics and the tuning hints.
void finish_scan_run();
// End of each level's restore: the same clean-up; at depth 0 the final
// progress and the elapsed time.
void finish_restore_run();
// Which INI setting would make a repeated run on the same file faster.
void print_hints();
